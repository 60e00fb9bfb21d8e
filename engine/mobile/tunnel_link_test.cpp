#include "engine/mobile/tunnel_link.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/mobile/testing_service.h"
#include "platform/tcp_stream.h"

namespace engine::mobile {
namespace tunnel_link_test {

using namespace std::chrono_literals;
using testing::Reply;
using testing::Service;

const base::SystemClock systemClock;

TEST(ServiceAddress, FirstNameServerOrTheDefault) {
  struct Case {
    std::vector<std::string> dns;
    std::string want;
  };
  const Case cases[] = {
      {{"10.9.0.1", "1.1.1.1"}, "10.9.0.1:8443"},
      {{"fd00::53"}, "[fd00::53]:8443"},
      {{"dns.example", "10.9.0.1"}, "10.8.0.1:8443"},
      {{"10.9.0.1/32"}, "10.8.0.1:8443"},
      {{}, "10.8.0.1:8443"},
  };
  for (const Case& c : cases) EXPECT_EQ(ServiceAddress(c.dns).ToString(), c.want) << c.want;
}

// Every connection goes to the service address through the tunnel's dial, and the request
// names that address.
TEST(TunnelLink, DialsTheServiceThroughTheTunnel) {
  Service service;
  service.On("/usage", Reply(200, "{}"));
  std::vector<std::string> dialled;
  platform::Dial tunnelDial = [&](std::string_view host, uint16_t port, base::Time deadline) {
    dialled.push_back(std::string(host) + " " + std::to_string(port));
    auto local = base::ParseAddrPort(service.Address());
    return platform::DialTcpStream(systemClock, local->address.ToString(), local->port, deadline);
  };
  Link link = TunnelLink(tunnelDial, {"not-an-address"}, 20s, systemClock);
  EXPECT_EQ(link.base, "http://10.8.0.1:8443");
  EXPECT_EQ(link.kind, "");
  EXPECT_EQ(Ask(link, "GET", "/usage", ""), R"({"body":"{}","code":200,"ok":true})");
  EXPECT_EQ(dialled, std::vector<std::string>{"10.8.0.1 8443"});
  EXPECT_EQ(testing::HeaderOf(service.Requests().at(0), "Host"), "10.8.0.1:8443");
}

}  // namespace tunnel_link_test
}  // namespace engine::mobile
