#include "platform/wireguard/udp_bind.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "platform/wireguard/device.h"

namespace platform::wireguard {
namespace udp_bind_test {

TEST(UdpBind, CarriesDatagramsOverLoopbackAndStopsOnClose) {
  UdpBind a;
  UdpBind b;
  auto openedA = a.Open(0);
  auto openedB = b.Open(0);
  ASSERT_TRUE(openedA && openedB);
  ASSERT_NE(openedB->port, 0);
  Endpoint toB = base::ParseAddrPort("127.0.0.1:" + std::to_string(openedB->port)).value();
  std::vector<std::string> packets = {"one", std::string(1400, 'x')};
  ASSERT_TRUE(a.Send(packets, toB));
  // Both were waiting when the first was taken: the first says that another follows.
  for (size_t i = 0; i < packets.size(); ++i) {
    auto got = openedB->receivers[0]();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data, packets[i]);
    EXPECT_EQ(got->from.ToString(), "127.0.0.1:" + std::to_string(openedA->port));
    EXPECT_EQ(got->more, i + 1 < packets.size()) << i;
  }
  // A receive loop blocked on an idle socket wakes with the closed error.
  std::jthread waiter([&] {
    auto got = openedB->receivers[0]();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().IsClosed());
  });
  ASSERT_TRUE(b.Close());
  waiter.join();
  EXPECT_FALSE(b.Send(packets, toB));
  // The carrier can be opened again after closing.
  EXPECT_TRUE(b.Open(0));
}

TEST(UdpBind, TwoDevicesTalkOverLoopback) {
  base::SystemClock clock;
  std::mutex mu;
  std::condition_variable cv;
  std::string got;
  auto make = [&](std::function<void(std::string_view)> receive) {
    Device::Options o;
    o.clock = &clock;
    o.bind = std::make_shared<UdpBind>();
    o.receive = std::move(receive);
    o.tickEvery = base::milliseconds(100);
    return std::make_unique<Device>(std::move(o));
  };
  auto server = make([&](std::string_view p) {
    std::lock_guard lock(mu);
    got = p;
    cv.notify_all();
  });
  auto client = make(nullptr);
  auto serverKey = base::X25519GeneratePrivate().value();
  auto clientKey = base::X25519GeneratePrivate().value();
  auto hex = [](const base::Key32& k) { return KeyHex(k); };
  ASSERT_TRUE(server->Set("private_key=" + hex(serverKey) + "\npublic_key=" +
                          hex(base::X25519PublicFromPrivate(clientKey)) + "\nallowed_ip=10.7.0.2/32\n"));
  ASSERT_TRUE(server->Up());
  auto port = server->Get().substr(server->Get().find("listen_port=") + 12);
  port = port.substr(0, port.find('\n'));
  ASSERT_TRUE(client->Set("private_key=" + hex(clientKey) +
                          "\npublic_key=" + hex(base::X25519PublicFromPrivate(serverKey)) +
                          "\nendpoint=127.0.0.1:" + port + "\nallowed_ip=0.0.0.0/0\n"));
  ASSERT_TRUE(client->Up());
  // A minimal IPv4 header from 10.7.0.2 to 10.7.0.1 with a four-byte payload.
  std::string packet("\x45\0\0\x18\0\0\0\0\x40\x11\0\0\x0a\x07\0\x02\x0a\x07\0\x01ping", 24);
  ASSERT_TRUE(client->Send(packet));
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !got.empty(); }));
  EXPECT_EQ(got, packet);
  lock.unlock();
  client->Close();
  server->Close();
}

}  // namespace udp_bind_test
}  // namespace platform::wireguard
