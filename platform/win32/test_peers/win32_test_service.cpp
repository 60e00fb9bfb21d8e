// A service for the service test: it reports running, answers each interrogation by reporting
// again, and on stop ends with a service-specific code that counts the interrogations, so the
// test sees every control arrive. Run outside the manager it shows how it tells so.

#include <cstdio>

#include "platform/win32/service_host.h"
#include "platform/win32/test_peers/peers.h"

namespace peers = platform::win32::peers;
using platform::ServiceControl;
using platform::ServiceState;

int wmain() {
  platform::win32::Win32Dispatcher dispatcher;
  bool under = dispatcher.UnderManager();
  auto run = dispatcher.Run(peers::kTestService, [&](platform::ServiceSession& session) {
    session.Report(ServiceState::StartPending, false);
    session.Report(ServiceState::Running, true);
    unsigned interrogations = 0;
    for (;;) {
      auto control = session.NextControl(base::seconds(60));
      if (!control) continue;
      if (*control == ServiceControl::Interrogate) {
        ++interrogations;
        session.Report(ServiceState::Running, true);
        continue;
      }
      session.Report(ServiceState::StopPending, true);
      return platform::ServiceExit{true, under ? peers::kServedBase + interrogations : peers::kNotUnder};
    }
  });
  if (run) return 0;
  std::fprintf(stderr, "%s\n", run.error().What().c_str());
  return !under && run.error().IsNotFound() ? peers::kOutsideShown : peers::kOutsideMissed;
}
