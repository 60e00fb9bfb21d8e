#include "platform/posix/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/posix/socket.h"

namespace platform::posix {
namespace {

// How far below normal a low run goes: Windows' below-normal class, in nice steps.
constexpr int kLowNice = 10;

bool holdsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A file descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd_ = std::exchange(o.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

base::Result<Pipe> makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::Fail(ErrnoError(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// What the child does between fork and exec: only calls safe after fork. On failure it writes
// errno to the report pipe, which exec closes on success.
struct Child {
  const char* path;
  char* const* argv;
  int in = -1, out = -1, err = -1;  // descriptors for 0, 1 and 2
  int report = -1;
  int lower = 0;  // nice steps below the caller's own priority
  bool newGroup = true;
  bool newSession = false;

  [[noreturn]] void run() const {
    if (newSession)
      setsid();
    else if (newGroup)
      setpgid(0, 0);
    if (lower != 0) (void)!nice(lower);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) fail();
    execv(path, argv);
    fail();
  }
  [[noreturn]] void fail() const {
    int e = errno;
    (void)!write(report, &e, sizeof e);
    _exit(127);
  }
};

// Reads the report pipe to its end: empty when exec succeeded, else the child's errno.
int startError(Fd& report) {
  int e = 0;
  ssize_t n;
  do {
    n = read(report.get(), &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof e) ? e : 0;
}

std::vector<char*> argvOf(std::vector<std::string>& items) {
  std::vector<char*> argv;
  for (auto& a : items) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Reads the output until the process ends, and then what is left in the pipe (a program it left
// running may keep it open), or until the deadline; false at the deadline.
bool collect(int exited, int out, std::string& text, std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{out, POLLIN, 0}, {exited, POLLIN, 0}};
  char buf[16384];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int ready = poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count() + 1, 60000)));
    if (ready < 0 && errno != EINTR) return false;
    const bool ended = ready > 0 && fds[1].revents != 0;
    if (fds[0].fd >= 0 && (fds[0].revents != 0 || ended)) {
      if (ended) fcntl(fds[0].fd, F_SETFL, O_NONBLOCK);
      ssize_t n;
      do {
        n = read(fds[0].fd, buf, sizeof buf);
        if (n > 0) text.append(buf, static_cast<size_t>(n));
      } while (ended ? (n > 0 || (n < 0 && errno == EINTR)) : (n < 0 && errno == EINTR));
      if (n == 0 || (n < 0 && errno != EAGAIN)) fds[0].fd = -1;
    }
    if (ended) return true;
  }
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

RunOutput PosixPrograms::Run(std::string_view program, const std::vector<std::string>& args, base::Duration timeout,
                             bool low) {
  std::string prog(program);
  if (holdsNul(program) || std::ranges::any_of(args, [](const std::string& a) { return holdsNul(a); })) {
    return {{}, base::Error("cannot start " + prog + ": text holds a NUL character")};
  }
  auto host = pc_.FoldedHostPath(program);
  if (!host) return {{}, base::Wrap("cannot start " + prog, host.error())};
  Fd nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
  Fd discard(open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto out = makePipe();
  auto report = makePipe();
  if (nothing.get() < 0 || discard.get() < 0 || !out || !report) {
    return {{}, base::Error("cannot start " + prog + ": no pipes")};
  }

  std::vector<std::string> items = {*host};
  items.insert(items.end(), args.begin(), args.end());
  auto argv = argvOf(items);
  Child child{host->c_str(), argv.data(),         nothing.get(),     out->write.get(),
              discard.get(), report->write.get(), low ? kLowNice : 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pid_t pid = fork();
  if (pid < 0) return {{}, base::Wrap("cannot start " + prog, ErrnoError(errno))};
  if (pid == 0) child.run();
  // The group is set from both sides, so a kill at once after the fork reaches it.
  setpgid(pid, pid);
  out->write.reset();
  report->write.reset();
  if (int e = startError(report->read); e != 0) {
    waitFor(pid);
    return {{}, base::Wrap("cannot start " + prog, ErrnoError(e))};
  }

  Fd exited(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (exited.get() < 0) {
    int e = errno;
    kill(-pid, SIGKILL);
    waitFor(pid);
    return {{}, base::Wrap("cannot watch " + prog, ErrnoError(e))};
  }
  RunOutput result;
  bool finished = timeout > base::Duration::zero() && collect(exited.get(), out->read.get(), result.output, deadline);
  if (!finished) {
    kill(-pid, SIGKILL);
    waitFor(pid);
    result.error = RunTimedOut(program, timeout);
    return result;
  }
  int status = waitFor(pid);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) result.error = RunExited(program, WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    result.error = base::Error(prog + " was ended by signal " + std::to_string(WTERMSIG(status)));
  }
  return result;
}

base::Result<> PosixPrograms::Start(std::string_view program, std::string_view commandLine) {
  std::string prog(program);
  if (holdsNul(program) || holdsNul(commandLine))
    return base::Fail("cannot start " + prog + ": text holds a NUL character");
  auto host = pc_.FoldedHostPath(program);
  if (!host) return base::Fail(base::Wrap("cannot start " + prog, host.error()));
  Fd nothing(open("/dev/null", O_RDWR | O_CLOEXEC));
  auto report = makePipe();
  if (nothing.get() < 0 || !report) return base::Fail("cannot start " + prog + ": no pipes");

  std::vector<std::string> items = {*host};
  if (!commandLine.empty()) items.emplace_back(commandLine);
  auto argv = argvOf(items);
  Child child{host->c_str(), argv.data(), nothing.get(), nothing.get(), nothing.get(), report->write.get(), 0};
  child.newSession = true;
  // Started through a middle process that ends at once, so the program is nobody's child here
  // and needs no waiting for.
  pid_t middle = fork();
  if (middle < 0) return base::Fail(base::Wrap("cannot start " + prog, ErrnoError(errno)));
  if (middle == 0) {
    pid_t pid = fork();
    if (pid == 0) child.run();
    _exit(pid < 0 ? 1 : 0);
  }
  report->write.reset();
  int e = startError(report->read);
  int status = waitFor(middle);
  if (e != 0) return base::Fail(base::Wrap("cannot start " + prog, ErrnoError(e)));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return base::Fail("cannot start " + prog + ": no process");
  return {};
}

}  // namespace platform::posix
