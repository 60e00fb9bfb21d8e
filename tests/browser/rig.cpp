// The page tests' bridge: what the window gives the page, for a page shown in Chromium instead.
//   corvane-rig page      prints the page
//   corvane-rig startup   prints the start-up script the window runs ahead of the page
//   corvane-rig bridge    reads one request a line, [number, "text"], and routes each as the window
//                         does (the clean operations to the desktop program's own cleaner front),
//                         in a task of its own; for each it prints the script call that hands the
//                         answer to the page, one a line
// All of them work on the stand-in PC named by CORVANE_PC.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/json.h"
#include "windows/cmd/corvane/machine.h"
#include "windows/desk/bridge.h"
#include "windows/desk/routing.h"
#include "windows/desk/page.h"
#include "windows/desk/window.h"

namespace {

using platform::StandInPc;

// The privacy page's address as a build would name it; the page names it when it cannot open it.
constexpr std::string_view kPrivacyAddress = "https://corvane.example/corvane-privacy.html";

int bridge(const StandInPc& pc) {
  // Tasks still running at the end use the machine until the process ends.
  static windows::deskmain::Machine machine(pc);
  auto router = std::make_shared<const windows::desk::Router>(machine.Pipes(), machine.Front());
  auto out = std::make_shared<std::mutex>();
  std::string line;
  while (std::getline(std::cin, line)) {
    auto call = base::json::Parse(line);
    if (!call || !call->is_array() || call->size() != 2 || !(*call)[0].is_number_integer() || !(*call)[1].is_string()) {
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

}  // namespace

int main(int argc, char** argv) {
  std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "page") {
    std::cout << windows::desk::Page(kPrivacyAddress);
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
  std::fprintf(stderr, "usage: corvane-rig page|startup|bridge\n");
  return 2;
}
