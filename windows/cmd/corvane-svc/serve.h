#pragma once

// The program around a machine: the restart loop of the service's runs, the last-error file,
// and the command line through Entry. The machine (the stand-in PC's or Windows' own) is
// chosen by the program's main alone.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "windows/cmd/corvane-svc/build_settings.h"
#include "windows/cmd/corvane-svc/entry.h"
#include "windows/svc/run.h"
#include "windows/svc/service_control.h"

namespace windows::svcmain {

template <typename Machine>
int Serve(const std::vector<std::string>& args, Machine& machine) {
  svc::Facilities facilities = machine.Facilities();
  // Several stand-in PCs share one machine's loopback, so a test may give the name answerer a
  // port of its own instead of 53.
  if (const char* port = std::getenv("CORVANE_NAME_PORT")) facilities.namePort = static_cast<uint16_t>(std::atoi(port));
  svc::Build build = BuildSettings();
  svc::RunLoop loop{
      .run = [&](const svc::StopSignal& stop, const svc::Build& b) { return svc::Run(facilities, stop, b); },
      .clock = machine.Clock(),
      .lastError =
          [&](const base::Error& e) {
            svc::WriteLastError(machine.Env(), machine.Files(), machine.Security(), machine.Clock()->Now(), e);
          },
  };
  EntryDeps deps{
      .dispatcher = machine.Dispatcher(),
      .pipes = machine.Pipes(),
      .filtering = machine.Filtering(),
      .service = [&](platform::ServiceSession& session) { return svc::Execute(session, loop, build); },
  };
  return Entry(args, std::cin, std::cout, std::cerr, deps);
}

}  // namespace windows::svcmain
