#include "platform/wireguard/udp_bind.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform::wireguard {
namespace {

TEST(UdpBind, CarriesDatagramsOverLoopbackAndStopsOnClose) {
  UdpBind a;
  UdpBind b;
  auto openedA = a.Open(0);
  auto openedB = b.Open(0);
  ASSERT_TRUE(openedA && openedB);
  ASSERT_NE(openedB->port, 0);
  Endpoint toB = ParseEndpoint("127.0.0.1:" + std::to_string(openedB->port)).value();
  std::vector<std::string> packets = {"one", std::string(1400, 'x')};
  ASSERT_TRUE(a.Send(packets, toB));
  for (const auto& want : packets) {
    auto got = openedB->receivers[0]();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, want);
    EXPECT_EQ(got->from.ToString(), "127.0.0.1:" + std::to_string(openedA->port));
  }
  // A receive loop blocked on an idle socket wakes with the closed error.
  std::jthread waiter([&] {
    auto got = openedB->receivers[0]();
    ASSERT_FALSE(got);
    EXPECT_TRUE(IsBindClosed(got.error()));
  });
  ASSERT_TRUE(b.Close());
  waiter.join();
  EXPECT_FALSE(b.Send(packets, toB));
  // The carrier can be opened again after closing.
  EXPECT_TRUE(b.Open(0));
}

}  // namespace
}  // namespace platform::wireguard
