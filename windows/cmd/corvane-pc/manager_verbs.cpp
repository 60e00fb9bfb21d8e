#include <ostream>

#include "platform/model/service_manager.h"
#include "windows/cmd/corvane-pc/verbs.h"

namespace windows::pc {
namespace {

constexpr std::string_view kService = "Corvane";
constexpr base::Duration kStartWait = base::seconds(60);
constexpr base::Duration kStopWait = base::seconds(120);

int report(const Context& ctx, const base::Result<platform::ServiceStatus>& s) {
  if (!s) return ctx.Fail(s.error());
  ctx.Out() << platform::StateName(s->state);
  if (s->state == platform::ServiceState::Stopped && s->exit.code != 0) {
    ctx.Out() << ", exit code " << (s->exit.serviceSpecific ? "(service-specific) " : "") << s->exit.code;
  }
  ctx.Out() << "\n";
  return 0;
}

// The service Corvane under the PC's service manager: install names its program, start runs
// it and waits until it reports running, stop waits until it has stopped.
int service(const Context& ctx, Args args) {
  platform::model::ModelServiceManager manager(*ctx.Pc());
  const std::string& action = args[0];
  if (action == "install") {
    if (args.size() != 2) return ctx.Fail("say which program: service install PROGRAM");
    if (auto r = manager.Install(kService, args[1]); !r) return ctx.Fail(r.error());
    return 0;
  }
  if (args.size() != 1) return ctx.Fail("only install takes a program");
  if (action == "start") {
    auto s = manager.Start(kService, kStartWait);
    if (s && s->state != platform::ServiceState::Running) {
      report(ctx, s);
      return ctx.Fail("the service did not start");
    }
    return report(ctx, s);
  }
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
