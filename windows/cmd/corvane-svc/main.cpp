// corvane-svc: the Corvane service, and the two verbs that talk to it from a command line.
// It works on the stand-in PC named by CORVANE_PC.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "windows/cmd/corvane-svc/build_settings.h"
#include "windows/cmd/corvane-svc/entry.h"
#include "windows/cmd/corvane-svc/machine.h"
#include "windows/svc/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto pc = platform::posix::StandInPc::FromEnvironment();
  if (pc) {
    // Without this a call on a mistyped CORVANE_PC would only say that no service runs there.
    if (auto known = pc->Recognise(); !known) pc = base::Fail(known.error());
  }
  if (!pc) {
    std::cerr << "corvane-svc: " << pc.error().What() << "\n";
    return 2;
  }
  // A call is a whole process per request, so it builds only the pipe it dials, not the
  // machine the service runs on.
  if (windows::svcmain::IsCall(args)) {
    windows::svcmain::MachinePipes pipes(*pc);
    return windows::svcmain::Call(args, std::cin, std::cout, std::cerr, pipes);
  }
  windows::svcmain::Machine machine(*pc);
  windows::svc::Facilities facilities = machine.Facilities();
  // Several stand-in PCs share this machine's loopback, so a test may give the name answerer
  // a port of its own instead of 53.
  if (const char* port = std::getenv("CORVANE_NAME_PORT")) facilities.namePort = static_cast<uint16_t>(std::atoi(port));
  windows::svc::Build build = windows::svcmain::BuildSettings();
  windows::svc::RunLoop loop{
      .run = [&](const windows::svc::StopSignal& stop,
                 const windows::svc::Build& b) { return windows::svc::Run(facilities, stop, b); },
      .clock = machine.Clock(),
      .lastError =
          [&](const base::Error& e) {
            windows::svc::WriteLastError(machine.Env(), machine.Files(), machine.Security(), machine.Clock()->Now(), e);
          },
  };
  windows::svcmain::EntryDeps deps{
      .dispatcher = machine.Dispatcher(),
      .pipes = machine.Pipes(),
      .filtering = machine.Filtering(),
      .service = [&](platform::ServiceSession& session) { return windows::svc::Execute(session, loop, build); },
  };
  return windows::svcmain::Entry(args, std::cin, std::cout, std::cerr, deps);
}
