#include "platform/model/pc_listing.h"

#include <gtest/gtest.h>

namespace platform::model {
namespace pc_listing_test {

TEST(PcListing, ConnectionsFromTheToolsArguments) {
  NetworkRecord n;
  AdapterRecord a;
  a.luid = 0x35000001000000;
  a.addresses = {"fd00::2/64", "10.8.0.2/24"};
  n.adapters = {a};
  struct Case {
    std::vector<std::string> args;  // app, remote, protocol, port, interface
    std::string want;               // remote, protocol, interface, local; or the error
  };
  const std::vector<Case> cases = {
      {{"x", "1.2.3.4", "tcp", "443", ""}, "1.2.3.4:443 6 0 -"},
      {{"x", "2001:db8::1", "udp", "53", "0x35000001000000"}, "[2001:db8::1]:53 17 14918173782441984 fd00::2"},
      {{"x", "1.2.3.4", "58", "0", "14918173782441984"}, "1.2.3.4:0 58 14918173782441984 10.8.0.2"},
      {{"x", "example.com", "tcp", "443", ""}, "not an address: example.com"},
      {{"x", "1.2.3.4", "sctp", "443", ""}, "not a protocol: sctp"},
      {{"x", "1.2.3.4", "tcp", "65536", ""}, "not a port: 65536"},
      {{"x", "1.2.3.4", "tcp", "443", "tun0"}, "not an interface number: tun0"},
  };
  for (const auto& c : cases) {
    auto got = ParseConnection(c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], n);
    std::string line = got ? got->remote.ToString() + " " + std::to_string(got->protocol) + " " +
                                 std::to_string(got->luid) + " " + (got->local ? got->local->ToString() : "-")
                           : got.error().What();
    EXPECT_EQ(line, c.want) << c.args[1];
  }
}

TEST(PcListing, RulesHeaviestFirst) {
  EngineRecord e;
  SublayerRecord low, high;
  low.id = "{L}", low.name = "low", low.weight = 1;
  high.id = "{H}", high.name = "high", high.weight = 2;
  e.sublayers = {low, high};
  RuleRecord a, b;
  a.name = "a", a.sublayer = "{L}", a.weight = 9, a.action = "permit", a.layer = "connect-v4", a.number = 1;
  b.name = "b", b.sublayer = "{H}", b.weight = 1, b.action = "block", b.layer = "connect-v6", b.number = 2;
  b.persistent = true;
  b.matches = {MatchRecord{"remote-port", "", 53}};
  RuleRecord c = b;
  c.name = "c", c.persistent = false, c.bootTime = true, c.number = 3;
  e.rules = {a, b, c};
  EXPECT_EQ(FiltersListing(e),
            "\"high\" 1 block \"b\" connect-v6 remote-port=53 #2 persistent\n"
            "\"high\" 1 block \"c\" connect-v6 remote-port=53 #3 boot-time\n"
            "\"low\" 9 permit \"a\" connect-v4 #1\n");
  e.booting = true;
  EXPECT_TRUE(FiltersListing(e).ends_with(
      "#1\n(the PC is starting: only the boot-time rules are in force until the engine's service runs)\n"));
  EXPECT_EQ(VerdictLine({false, "Corvane p:stop", 3}), "block Corvane p:stop");
  EXPECT_EQ(VerdictLine({}), "permit");
}

}  // namespace pc_listing_test
}  // namespace platform::model
