// The server's end of the web relay in front of a WireGuard port, for the interop test:
//
//   relay_server LISTEN_ADDRESS:PORT WIREGUARD_ADDRESS:PORT
// relays until it is ended, and says "relaying" once it listens.
#include <cstdio>
#include <thread>

#include "relay/testing_server.h"

int main(int argc, char** argv) {
  auto on = argc == 3 ? platform::ParseAddrPort(argv[1]) : std::nullopt;
  auto to = argc == 3 ? platform::ParseAddrPort(argv[2]) : std::nullopt;
  if (!on || !to) {
    std::fprintf(stderr, "usage: relay_server LISTEN_ADDRESS:PORT WIREGUARD_ADDRESS:PORT\n");
    return 2;
  }
  auto server = relay::testing::Server::Start(*on, *to);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().What().c_str());
    return 1;
  }
  std::printf("relaying\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
