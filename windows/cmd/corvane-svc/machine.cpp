#include "windows/cmd/corvane-svc/machine.h"

#include <iostream>

#include "platform/http/curl_client.h"
#include "platform/posix/own_program_file.h"
#include "platform/tcp_stream.h"

namespace windows::svcmain {

platform::FixedEnvironment::Values SystemEnvironment() {
  return {{"ProgramData", "C:\\ProgramData"},
          {"SystemRoot", "C:\\Windows"},
          {"SystemDrive", "C:"},
          {"ProgramFiles", "C:\\Program Files"},
          {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
          {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
          {"CommonProgramFiles(x86)", "C:\\Program Files (x86)\\Common Files"}};
}

Machine::Machine(platform::StandInPc pc, platform::FixedEnvironment::Values env)
    : pc_(std::move(pc)),
      clock_(std::make_shared<base::SystemClock>()),
      env_(std::move(env)),
      files_(pc_),
      security_(pc_),
      protect_(pc_),
      devices_(pc_),
      processes_(pc_),
      pipes_(pc_),
      filtering_(std::make_shared<platform::model::ModelFilteringEngine>(pc_, *clock_)),
      driver_(std::make_shared<platform::model::ModelWgDriver>(pc_, *clock_)),
      ip_(std::make_shared<platform::model::ModelIpConfig>(pc_)),
      dispatcher_(pc_),
      crash_(pc_),
      known_(pc_, files_),
      registry_(pc_, /*elevated=*/true),
      programs_(pc_, processes_, files_),
      adapters_(pc_),
      drives_(pc_),
      tracing_(pc_),
      log_(std::make_shared<platform::OutputEventLog>(std::cerr, "corvane-svc")) {}

svc::Facilities Machine::Facilities() {
  clean::Machine user;
  user.files = &files_;
  user.known = &known_;
  user.env = &env_;
  user.clock = clock_.get();
  user.registry = &registry_;
  user.processes = &processes_;
  user.programs = &programs_;
  user.drives = &drives_;
  return svc::Facilities{
      .env = env_,
      .files = files_,
      .security = security_,
      .protect = protect_,
      .devices = devices_,
      .processes = processes_,
      .pipes = pipes_,
      .filtering = filtering_,
      .driver = driver_,
      .ip = ip_,
      .clock = clock_,
      .dial = platform::TcpDialer(*clock_),
      .localPath = [pc = pc_](std::string_view path) { return pc.FoldedHostPath(path); },
      .https = std::make_shared<platform::http::CurlClient>(*clock_),
      .ownFile = [pc = pc_] { return platform::posix::OwnProgramFile(pc); },
      .crash = crash_,
      .log = log_,
      .machine = user,
      .adapters = &adapters_,
      .tracing = &tracing_,
  };
}

}  // namespace windows::svcmain
