// The page tests' bridge: what the window gives the page, for a page shown in Chromium instead.
//   corvane-rig page      prints the page
//   corvane-rig startup   prints the start-up script the window runs ahead of the page
//   corvane-rig bridge    reads one request a line, [number, "text"], and routes each as the window
//                         does, in a task of its own; for each it prints the script call that
//                         hands the answer to the page, one a line
//   corvane-rig service   serves the service's pipe with a core over test fakes until its input
//                         ends (a stand-in until the service program runs on the PC)
// All of them work on the stand-in PC named by CORVANE_PC.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/model/pipes.h"
#include "windows/core/testing/test_host.h"
#include "windows/desk/bridge.h"
#include "windows/desk/routing.h"
#include "windows/desk/window.h"
#include "windows/svc/pipe_core.h"

namespace {

using platform::posix::StandInPc;

int bridge(const StandInPc& pc) {
  auto router = std::make_shared<const windows::desk::Router>(
      std::make_shared<platform::model::ModelPipes>(pc),
      [](const windows::core::Request&) { return std::string(windows::desk::kNotDone); });
  auto out = std::make_shared<std::mutex>();
  std::string line;
  while (std::getline(std::cin, line)) {
    auto call = base::json::Parse(line);
    if (!call || !call->is_array() || call->size() != 2 || !(*call)[0].is_number_integer() ||
        !(*call)[1].is_string()) {
      std::fprintf(stderr, "corvane-rig: not a request: %s\n", line.c_str());
      continue;
    }
    int64_t id = (*call)[0].get<int64_t>();
    std::thread([router, out, id, text = (*call)[1].get<std::string>()] {
      std::string script = windows::desk::DoneScript(id, router->Answer(text));
      std::lock_guard lock(*out);
      std::cout << script << std::endl;
    }).detach();
  }
  return 0;
}

int service(const StandInPc& pc) {
  platform::model::ModelPipes pipes(pc);
  windows::core::testing::TestHost host;
  auto core = windows::core::Core::New(host.Make());
  auto listener = windows::svc::ListenPipe(pipes);
  if (!listener) {
    std::fprintf(stderr, "corvane-rig: %s\n", listener.error().What().c_str());
    return 1;
  }
  windows::svc::PipeServer server(std::move(*listener), windows::svc::CoreHandler(*core));
  server.Start();
  std::cout << "serving" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.Stop();
  core->Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "page") {
    std::cout << windows::desk::FirstPage();
    return 0;
  }
  if (verb == "startup") {
    std::cout << windows::desk::StartupScript();
    return 0;
  }
  auto pc = StandInPc::FromEnvironment();
  if (!pc) {
    std::fprintf(stderr, "corvane-rig: %s\n", pc.error().What().c_str());
    return 1;
  }
  if (verb == "bridge") return bridge(*pc);
  if (verb == "service") return service(*pc);
  std::fprintf(stderr, "usage: corvane-rig page|startup|bridge|service\n");
  return 2;
}
