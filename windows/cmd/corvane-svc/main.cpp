// corvane-svc: the Corvane service, and the two verbs that talk to it from a command line.
// It works on the stand-in PC named by CORVANE_PC.

#include <iostream>
#include <string>
#include <vector>

#include "windows/cmd/corvane-svc/machine.h"
#include "windows/cmd/corvane-svc/serve.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto pc = platform::StandInPc::FromEnvironment();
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
  return windows::svcmain::Serve(args, machine);
}
