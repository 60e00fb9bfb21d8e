// corvane-svc.exe: the Corvane service, and the two verbs that talk to it from a command line.

#include "base/windows_api.h"

#include <iostream>
#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "windows/cmd/corvane-svc/machine_win32.h"
#include "windows/cmd/corvane-svc/serve.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(platform::win32::Narrow(argv[i]));
  // A call is a whole process per request, so it builds only the pipe it dials, not the
  // machine the service runs on.
  if (windows::svcmain::IsCall(args)) {
    auto pipes = windows::svcmain::ServicePipes();
    return windows::svcmain::Call(args, std::cin, std::cout, std::cerr, pipes);
  }
  windows::svcmain::Machine machine;
  return windows::svcmain::Serve(args, machine);
}
