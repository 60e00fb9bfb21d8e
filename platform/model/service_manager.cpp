// Manager and service meet through two things in services/<name>/: status.json, written by
// the service at each report (and by the manager as it starts the service and when it finds the
// process gone), each writer through a temporary file of its own, and control.sock, on which the
// service reads one control word per connection.

#include "platform/model/service_manager.h"

#include "platform/model/owner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json.h"
#include "platform/model/state_file.h"

namespace platform::model {

namespace {

constexpr std::string_view ServiceVariable = "CORVANE_SERVICE";
constexpr auto PollStep = std::chrono::milliseconds(20);

struct StatusFile {
  std::string state = "stopped";
  bool acceptsStop = false;
  int64_t pid = 0;
  bool serviceSpecific = false;
  int64_t code = 0;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("state", &StatusFile::state), Field("acceptsStop", &StatusFile::acceptsStop),
                      Field("pid", &StatusFile::pid), Field("serviceSpecific", &StatusFile::serviceSpecific),
                      Field("code", &StatusFile::code)};
  }
};

std::optional<ServiceState> stateNamed(std::string_view name) {
  for (ServiceState s :
       {ServiceState::Stopped, ServiceState::StartPending, ServiceState::Running, ServiceState::StopPending}) {
    if (StateName(s) == name) return s;
  }
  return std::nullopt;
}

std::string folder(const StandInPc& pc, std::string_view name) { return pc.StatePath("services/" + std::string(name)); }

base::Result<> writeStatus(const std::string& dir, const StatusFile& s) {
  return WriteSharedState(dir + "/status.json", base::json::Encode(s));
}

base::Result<StatusFile> readStatus(const std::string& dir) {
  auto text = ReadState(dir + "/status.json");
  if (!text) {
    if (text.error().IsNotFound()) return StatusFile{};
    return base::Fail(text.error());
  }
  return base::json::Decode<StatusFile>(*text);
}

bool alive(int64_t pid) {
  if (pid <= 0) return false;
  ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);  // reaps our own child once it ended
  return ProcessRuns(static_cast<uint64_t>(pid));
}

ServiceStatus toStatus(const StatusFile& f) {
  ServiceStatus s;
  s.state = stateNamed(f.state).value_or(ServiceState::Stopped);
  s.acceptsStop = f.acceptsStop;
  s.exit = {f.serviceSpecific, static_cast<uint32_t>(f.code)};
  return s;
}

sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  return a;
}

// The session of one running service: control words from the socket, queued for the service.
class Session final : public ServiceSession {
 public:
  Session(std::string dir, int listener) : dir_(std::move(dir)), listener_(listener), wake_(::eventfd(0, EFD_CLOEXEC)) {
    reader_ = std::thread([this] { readControls(); });
  }
  ~Session() override { closeControl(); }

  std::optional<ServiceControl> NextControl(base::Duration wait) override { return controls_.Next(wait); }
  void Wake() override { controls_.Wake(); }

  void Report(ServiceState state, bool acceptsStop) override {
    std::lock_guard lk(statusMu_);
    status_.state = std::string(StateName(state));
    status_.acceptsStop = acceptsStop;
    status_.pid = ::getpid();
    (void)writeStatus(dir_, status_);
  }

  // The control socket goes first: a manager that reads "stopped" finds nothing of the session
  // left, as no control reaches a service the platform shows stopped.
  void Finish(const ServiceExit& exit) {
    closeControl();
    std::lock_guard lk(statusMu_);
    status_ = StatusFile{"stopped", false, ::getpid(), exit.serviceSpecific, exit.code};
    (void)writeStatus(dir_, status_);
  }

 private:
  void closeControl() {
    if (done_.exchange(true)) return;
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    reader_.join();
    ::close(wake_);
    ::close(listener_);
    ::unlink((dir_ + "/control.sock").c_str());
  }

  void readControls() {
    // A resting service waits here without waking: a control word or the end of the session
    // (the wake counter) is all that ends the wait.
    while (!done_) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(p, wake_ >= 0 ? 2 : 1, wake_ >= 0 ? -1 : 50) <= 0 || !(p[0].revents & POLLIN)) continue;
      int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) continue;
      char word[32] = {};
      ssize_t n = ::read(conn, word, sizeof word - 1);
      std::string_view w(word, n > 0 ? static_cast<size_t>(n) : 0);
      std::optional<ServiceControl> c;
      if (w.starts_with("stop")) c = ServiceControl::Stop;
      if (w.starts_with("shutdown")) c = ServiceControl::Shutdown;
      if (w.starts_with("interrogate")) c = ServiceControl::Interrogate;
      (void)!::write(conn, c ? "ok\n" : "no\n", 3);
      ::close(conn);
      if (!c) continue;
      controls_.Put(*c);
    }
  }

  std::string dir_;
  int listener_;
  int wake_;
  std::atomic<bool> done_{false};
  std::thread reader_;
  ControlQueue controls_;
  std::mutex statusMu_;
  StatusFile status_;
};

base::Result<int> listenControl(const std::string& dir) {
  std::string path = dir + "/control.sock";
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return base::Fail("services: state folder path too long");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail("services: no control socket");
  ::unlink(path.c_str());
  sockaddr_un a = socketAddress(path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0) {
    ::close(fd);
    return base::Fail("services: control socket refused");
  }
  return fd;
}

base::Result<> sendControl(const std::string& dir, std::string_view word) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail("services: no socket");
  sockaddr_un a = socketAddress(dir + "/control.sock");
  bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              ::write(fd, word.data(), word.size()) == static_cast<ssize_t>(word.size());
  char answer[4] = {};
  sent = sent && ::read(fd, answer, 3) == 3 && std::string_view(answer, 2) == "ok";
  ::close(fd);
  if (!sent) return base::Fail("services: the service does not take controls");
  return {};
}

// Waits until the status satisfies `done` or the time-out passes; the last status either way.
template <typename Done>
base::Result<ServiceStatus> awaitStatus(ModelServiceManager& m, std::string_view name, base::Duration timeout,
                                        Done done) {
  for (base::Duration waited{0};; waited += PollStep) {
    auto s = m.Query(name);
    if (!s || done(*s) || waited >= timeout) return s;
    std::this_thread::sleep_for(PollStep);
  }
}

}  // namespace

base::Result<> ModelServiceManager::Install(std::string_view name, std::string_view program) {
  std::string dir = folder(pc_, name);
  if (auto w = WriteState(dir + "/program.txt", std::string(program)); !w) return w;
  if (::chmod(dir.c_str(), 0700) != 0) return base::Fail("services: cannot protect the state folder");
  return {};
}

base::Result<ServiceStatus> ModelServiceManager::Query(std::string_view name) {
  std::string dir = folder(pc_, name);
  auto f = readStatus(dir);
  if (!f) return base::Fail(f.error());
  if (f->state != "stopped" && !alive(f->pid)) {
    // The service may have written "stopped" and ended between the read and the check: only
    // the status read after its end tells whether it ended unexpectedly.
    auto last = readStatus(dir);
    if (!last) return base::Fail(last.error());
    if (last->state == "stopped" && last->pid == f->pid) return toStatus(*last);
    *f = StatusFile{"stopped", false, f->pid, false, kEndedUnexpectedly};
    (void)writeStatus(dir, *f);
  }
  return toStatus(*f);
}

base::Result<ServiceStatus> ModelServiceManager::Start(std::string_view name, base::Duration timeout) {
  std::string dir = folder(pc_, name);
  auto program = ReadState(dir + "/program.txt");
  if (!program) return base::Fail(base::NotFound("services: no service " + std::string(name)));
  auto now = Query(name);
  if (!now) return now;
  if (now->state != ServiceState::Stopped) return base::Fail("services: the service is already running");

  // The start is under way from here: a query sees it pending, held by this process until the
  // service's own process exists.
  if (auto w = writeStatus(dir, StatusFile{"start pending", false, ::getpid(), false, 0}); !w)
    return base::Fail(w.error());
  // Everything the new process needs is made before the fork: between fork and exec it calls
  // only what is safe there, since another thread of this process may hold the allocator's lock.
  std::string out = dir + "/output.txt";
  const std::string assigns = std::string(ServiceVariable) + "=";
  std::string variable = assigns + std::string(name);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(assigns)) env.push_back(*e);
  }
  env.push_back(variable.data());
  env.push_back(nullptr);
  char* argv[] = {program->data(), nullptr};
  // The service runs only once the manager has written its process number: otherwise that write
  // could land after the service's first reports and show a running service as pending.
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) {
    (void)writeStatus(dir, StatusFile{});
    return base::Fail("services: cannot start a process");
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(gate[0]);
    ::close(gate[1]);
    (void)writeStatus(dir, StatusFile{});
    return base::Fail("services: cannot start a process");
  }
  if (pid == 0) {
    ::close(gate[1]);
    char go = 0;
    while (::read(gate[0], &go, 1) < 0 && errno == EINTR) {
    }
    if (go != 'g') ::_exit(127);
    ::setsid();
    int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int none = ::open("/dev/null", O_RDONLY);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    if (none >= 0) ::dup2(none, 0);
    ::execve(argv[0], argv, env.data());
    ::_exit(127);
  }
  ::close(gate[0]);
  (void)writeStatus(dir, StatusFile{"start pending", false, pid, false, 0});
  (void)!::write(gate[1], "g", 1);
  ::close(gate[1]);
  return awaitStatus(*this, name, timeout, [](const ServiceStatus& s) {
    return s.state == ServiceState::Running || s.state == ServiceState::Stopped;
  });
}

base::Result<ServiceStatus> ModelServiceManager::Stop(std::string_view name, base::Duration timeout) {
  std::string dir = folder(pc_, name);
  auto now = Query(name);
  if (!now) return now;
  if (now->state == ServiceState::Stopped) return base::Fail("services: the service is not running");
  if (!now->acceptsStop) return base::Fail("services: the service cannot take a stop now");
  if (auto sent = sendControl(dir, "stop\n"); !sent) return base::Fail(sent.error());
  return awaitStatus(*this, name, timeout, [](const ServiceStatus& s) { return s.state == ServiceState::Stopped; });
}

bool StartedByManager() {
  const char* name = std::getenv(std::string(ServiceVariable).c_str());
  return name != nullptr && *name != '\0';
}

bool ModelDispatcher::UnderManager() const { return StartedByManager(); }

base::Result<> ModelDispatcher::Run(std::string_view name, const ServiceMain& main) {
  const char* started = std::getenv(std::string(ServiceVariable).c_str());
  if (started == nullptr || name != started) return base::Fail("services: not started by the service manager");
  std::string dir = folder(pc_, name);
  auto listener = listenControl(dir);
  if (!listener) return base::Fail(listener.error());
  Session session(dir, *listener);
  ServiceExit exit = main(session);
  session.Finish(exit);
  return {};
}

}  // namespace platform::model
