// Drives the service's tunnel link over the WireGuard driver model of a stand-in PC whose
// tunnels run for real in a network namespace: brings the link up from a profile, reports
// "up", waits for a line on standard input (while the caller sends traffic), reports the
// link's status, takes the link down and reports "down".
//
//   link_interop <profile.json> <namespace>     (CORVANE_PC names the stand-in PC)

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/tunnel/config.h"
#include "platform/model/wg_driver.h"
#include "platform/stand_in_pc.h"
#include "windows/svc/link.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: link_interop <profile.json> <namespace>\n");
    return 2;
  }
  auto pc = platform::StandInPc::FromEnvironment();
  if (!pc) {
    std::fprintf(stderr, "%s\n", pc.error().What().c_str());
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  auto config = engine::tunnel::ParseConfig(text.str());
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().What().c_str());
    return 2;
  }
  auto clock = std::make_shared<base::SystemClock>();
  auto driver = std::make_shared<platform::model::ModelWgDriver>(*pc, *clock);
  if (auto r = driver->SetNamespace(argv[2]); !r) {
    std::fprintf(stderr, "%s\n", r.error().What().c_str());
    return 1;
  }
  windows::svc::Link link(driver, std::make_shared<platform::model::ModelIpConfig>(*pc), clock);
  if (auto r = link.Up(*config); !r) {
    std::fprintf(stderr, "%s\n", r.error().What().c_str());
    return 1;
  }
  auto state = driver->State();
  std::printf("up tun=%s\n", state && !state->adapters.empty() ? state->adapters[0].tun.c_str() : "");
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  auto s = link.Status();
  std::printf("status handshake=%lld rx=%llu tx=%llu\n",
              s.Handshake.IsZero() ? 0LL : static_cast<long long>(s.Handshake.Unix()),
              static_cast<unsigned long long>(s.Rx), static_cast<unsigned long long>(s.Tx));
  link.Down();
  std::printf("down\n");
  return 0;
}
