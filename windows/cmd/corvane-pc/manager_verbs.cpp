#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>

#include "platform/model/pipes.h"
#include "platform/model/service_manager.h"
#include "windows/cmd/corvane-pc/verbs.h"
#include "windows/svc/pipe_server.h"

namespace windows::pc {
namespace {

constexpr std::string_view kService = "Corvane";
constexpr base::Duration kStartWait = base::seconds(60);
constexpr base::Duration kStopWait = base::seconds(120);
constexpr base::Duration kStartPoll = base::milliseconds(50);

// The service's last-error.txt, as it stood before a start: a run that fails after the start
// writes it again.
class LastError {
 public:
  explicit LastError(const platform::StandInPc& pc)
      : path_(pc.HostPath(std::string(kDataFolder) + "\\last-error.txt").value_or("")), before_(written()) {}

  bool WrittenSince() const {
    auto now = written();
    return now && now != before_;
  }
  // Its line without the line end; empty when it cannot be read.
  std::string Line() const {
    std::string line;
    std::ifstream in(path_, std::ios::binary);
    std::getline(in, line);
    if (line.ends_with('\r')) line.pop_back();
    return line;
  }

 private:
  std::optional<std::filesystem::file_time_type> written() const {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(path_, ec);
    if (ec) return std::nullopt;
    return t;
  }

  std::string path_;
  std::optional<std::filesystem::file_time_type> before_;
};

// Whether the service's pipe is served: refused to this account or busy counts, as only a
// server makes it so.
bool pipeServed(const platform::StandInPc& pc) {
  platform::model::ModelPipes pipes(pc);
  auto conn = pipes.Dial(svc::kPipeName, base::Duration(0));
  if (conn) (*conn)->Close();
  return conn || conn.error().IsAccessDenied() || conn.error().IsTimeout();
}

int report(const Context& ctx, const base::Result<platform::ServiceStatus>& s) {
  if (!s) return ctx.Fail(s.error());
  ctx.Out() << platform::StateName(s->state);
  if (s->state == platform::ServiceState::Stopped && s->exit.code != 0) {
    ctx.Out() << ", exit code " << (s->exit.serviceSpecific ? "(service-specific) " : "") << s->exit.code;
  }
  ctx.Out() << "\n";
  return 0;
}

// The manager sees the service running as soon as its handler reports so; whether it works
// shows only when its first run serves the pipe, or fails, writing last-error.txt (and tries
// again after a wait), or the service stops. Start waits for that and says which: a run that
// serves has started, whatever troubles it logged on the way (they are the service's output's,
// not a failed start).
int start(const Context& ctx, platform::model::ModelServiceManager& manager) {
  LastError lastError(*ctx.Pc());
  auto s = manager.Start(kService, kStartWait);
  base::SystemClock clock;
  base::Time until = clock.Now() + kStartWait;
  bool served = false;
  while (s && s->state == platform::ServiceState::Running && !(served = pipeServed(*ctx.Pc())) &&
         !lastError.WrittenSince() && clock.Now() < until) {
    clock.Sleep(kStartPoll);
    s = manager.Query(kService);
  }
  if (!s) return ctx.Fail(s.error());
  report(ctx, s);
  std::string why = lastError.WrittenSince() ? ": " + lastError.Line() : "";
  if (s->state != platform::ServiceState::Running) return ctx.Fail("the service did not start" + why);
  if (!served && !why.empty()) return ctx.Fail("the service's start failed" + why + " (it tries again after a wait)");
  return 0;
}

// The service Corvane under the PC's service manager: install names its program, start runs
// it and waits until it serves its pipe, stop waits until it has stopped.
int service(const Context& ctx, Args args) {
  platform::model::ModelServiceManager manager(*ctx.Pc());
  const std::string& action = args[0];
  if (action == "install") {
    if (args.size() != 2) return ctx.Fail("say which program: service install PROGRAM");
    if (auto r = manager.Install(kService, args[1]); !r) return ctx.Fail(r.error());
    return 0;
  }
  if (args.size() != 1) return ctx.Fail("only install takes a program");
  if (action == "start") return start(ctx, manager);
  if (action == "stop") return report(ctx, manager.Stop(kService, kStopWait));
  if (action == "status") return report(ctx, manager.Query(kService));
  return ctx.Fail("say install, start, stop or status");
}

}  // namespace

std::span<const Verb> ManagerVerbs() {
  static const Verb verbs[] = {
      {"service", "install PROGRAM|start|stop|status",
       "runs a program as the PC's service Corvane under the service manager, or stops it", 1, 2, true, service},
  };
  return verbs;
}

}  // namespace windows::pc
