// Every maker of a time-out or a closed connection gives the kind callers branch on, whatever
// its message says: the machine's sockets, the tunnel and its streams, both HTTP clients, the
// relay's frames and the WireGuard carriers.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "engine/tunnel/tunnel.h"
#include "platform/http/test_https_client.h"
#include "platform/http/loopback_server.h"
#include "platform/http/stream_client.h"
#include "platform/net.h"
#include "platform/netstack/test_peer.h"
#include "platform/tcp_stream.h"
#include "platform/wireguard/memory_bind.h"
#include "platform/wireguard/udp_bind.h"
#include "relay/frame.h"

namespace engine::tunnel {
namespace error_kinds_test {

using namespace std::chrono_literals;

base::SystemClock systemClock;

platform::AddrPort loopback() { return {platform::Address::Loopback4(), 0}; }

// A connected pair of the machine's TCP connections on loopback: what the client dialled and
// what the listener accepted.
struct TcpPair {
  std::unique_ptr<platform::TcpConn> client, server;
};

TcpPair tcpPair() {
  auto listener = platform::ListenTcp(loopback());
  EXPECT_TRUE(listener);
  auto client = platform::DialTcp((*listener)->Addr(), 5s);
  EXPECT_TRUE(client) << client.error().What();
  auto server = (*listener)->Accept();
  EXPECT_TRUE(server) << server.error().What();
  return {std::move(*client), std::move(*server)};
}

base::Error failureOf(const auto& result) {
  EXPECT_FALSE(result) << "succeeded";
  return result ? base::Error("succeeded") : result.error();
}

base::Error tcpReadPastDeadline() {
  auto pair = tcpPair();
  pair.client->SetReadDeadline(20ms);
  uint8_t buf[4];
  return failureOf(pair.client->Read(buf));
}

base::Error tcpReadAfterClose() {
  auto pair = tcpPair();
  pair.client->Close();
  uint8_t buf[4];
  return failureOf(pair.client->Read(buf));
}

base::Error tcpDialRefused() {
  auto listener = platform::ListenTcp(loopback());
  EXPECT_TRUE(listener);
  platform::AddrPort gone = (*listener)->Addr();
  listener->reset();
  return failureOf(platform::DialTcp(gone, 5s));
}

base::Error udpReceivePastDeadline() {
  auto udp = platform::BindUdp(loopback());
  EXPECT_TRUE(udp);
  (*udp)->SetReadDeadline(20ms);
  uint8_t buf[4];
  return failureOf((*udp)->ReceiveFrom(buf));
}

base::Error udpReceiveAfterClose() {
  auto udp = platform::BindUdp(loopback());
  EXPECT_TRUE(udp);
  (*udp)->Close();
  uint8_t buf[4];
  return failureOf((*udp)->ReceiveFrom(buf));
}

// The byte-stream form of a TCP connection (what the HTTP client dials), to a listener that
// accepts and never writes.
base::Error streamReadWith(bool close) {
  auto listener = platform::ListenTcp(loopback());
  EXPECT_TRUE(listener);
  auto to = (*listener)->Addr();
  auto stream = platform::DialTcpStream(systemClock, to.address.ToString(), to.port, systemClock.Now() + 5s);
  EXPECT_TRUE(stream) << stream.error().What();
  auto accepted = (*listener)->Accept();
  EXPECT_TRUE(accepted);
  if (close) {
    (*stream)->Close();
  } else {
    (*stream)->SetDeadline(systemClock.Now() + 20ms);
  }
  char buf[4];
  return failureOf((*stream)->Read(buf));
}

base::Error streamDialRefused() {
  auto listener = platform::ListenTcp(loopback());
  EXPECT_TRUE(listener);
  platform::AddrPort gone = (*listener)->Addr();
  listener->reset();
  return failureOf(platform::DialTcpStream(systemClock, gone.address.ToString(), gone.port, systemClock.Now() + 5s));
}

// A short-lived tunnel whose server never answers.
std::unique_ptr<Tunnel> tunnelToNowhere() {
  Config c;
  c.PrivateKey = base::Base64Encode(base::AsView(base::X25519GeneratePrivate().value()));
  c.PublicKey = base::Base64Encode(base::AsView(base::X25519PublicFromPrivate(base::X25519GeneratePrivate().value())));
  c.Addresses = {"10.8.0.2/24"};
  c.Endpoint = "127.0.0.1:9";
  auto t = Tunnel::Up(c, {&systemClock, nullptr, nullptr});
  EXPECT_TRUE(t) << t.error().What();
  return std::move(*t);
}

base::Error tunnelDialPastDeadline() {
  auto t = tunnelToNowhere();
  return failureOf(t->Dial("10.8.0.1", 443, systemClock.Now() + 200ms));
}

base::Error tunnelDialAfterClose() {
  auto t = tunnelToNowhere();
  t->Close();
  return failureOf(t->Dial("10.8.0.1", 443, systemClock.Now() + 5s));
}

// One TCP connection of the tunnel's own stack to a peer on an in-memory link.
base::Error tunnelStreamReadWith(bool close) {
  namespace ns = platform::netstack;
  ns::testing::Peer::Config peer;
  peer.address = *base::ParseAddress("10.8.0.1");
  ns::testing::Net net(peer, {*base::ParseAddress("10.8.0.2")});
  auto conn = net.stack().Dial(peer.address, 443, net.Later(10s));
  EXPECT_TRUE(conn) << conn.error().What();
  if (close) (*conn)->Close();
  char buf[4];
  return failureOf((*conn)->Read(buf, net.Later(2s)));
}

// A server that answers the head and then trickles the body far slower than the deadline.
void trickle(platform::http::testing::Connection& c, const std::string&) {
  if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
  for (int i = 0; i < 500 && c.Send("x"); ++i) std::this_thread::sleep_for(20ms);
}

base::Error httpPastDeadline(platform::http::Client& client) {
  platform::http::testing::LoopbackServer server(trickle);
  platform::http::Request request;
  request.url = server.Url("/slow");
  request.bodyCap = 1 << 20;
  request.deadline = systemClock.Now() + 200ms;
  return failureOf(client.Do(request));
}

base::Error streamClientPastDeadline() {
  platform::http::StreamClient client(platform::TcpDialer(systemClock));
  return httpPastDeadline(client);
}

base::Error curlClientPastDeadline() {
  platform::http::testing::SystemHttpsClient client(systemClock);
  return httpPastDeadline(client);
}

// The HTTP client over a stream its dialler hands out already closed.
base::Error streamClientOnAClosedStream() {
  platform::http::StreamClient client([](std::string_view host, uint16_t port, base::Time deadline) {
    auto s = platform::DialTcpStream(systemClock, host, port, deadline);
    if (s) (*s)->Close();
    return s;
  });
  platform::http::testing::LoopbackServer server(trickle);
  platform::http::Request request;
  request.url = server.Url("/");
  request.deadline = systemClock.Now() + 5s;
  return failureOf(client.Do(request));
}

base::Error relayFrameReadWith(bool close) {
  auto pair = tcpPair();
  if (close) {
    pair.client->Close();
  } else {
    pair.client->SetReadDeadline(20ms);
  }
  uint8_t buf[relay::kMaxPacket];
  return failureOf(relay::ReadFrame(*pair.client, buf));
}

base::Error relayFrameWriteAfterClose() {
  auto pair = tcpPair();
  pair.client->Close();
  const uint8_t packet[1] = {4};
  return failureOf(relay::WriteFrame(*pair.client, packet));
}

base::Error udpCarrierAfterClose() {
  platform::wireguard::UdpBind bind;
  auto opened = bind.Open(0);
  EXPECT_TRUE(opened) << opened.error().What();
  EXPECT_TRUE(bind.Close());
  return failureOf(opened->receivers[0]());
}

base::Error memoryCarrierAfterClose() {
  auto net = std::make_shared<platform::wireguard::MemoryNetwork>();
  platform::wireguard::MemoryBind bind(net, *platform::wireguard::ParseEndpoint("127.0.0.1:1"), true);
  auto opened = bind.Open(0);
  EXPECT_TRUE(opened) << opened.error().What();
  EXPECT_TRUE(bind.Close());
  return failureOf(opened->receivers[0]());
}

TEST(ErrorKinds, EveryTimeOutAndCloseComesWithItsKind) {
  struct Case {
    const char* name;
    std::function<base::Error()> make;
    base::ErrorKind want;
  } cases[] = {
      {"tcp read past its deadline", tcpReadPastDeadline, base::ErrorKind::TimedOut},
      {"tcp read after close", tcpReadAfterClose, base::ErrorKind::Closed},
      {"tcp dial to a closed port", tcpDialRefused, base::ErrorKind::Refused},
      {"udp receive past its deadline", udpReceivePastDeadline, base::ErrorKind::TimedOut},
      {"udp receive after close", udpReceiveAfterClose, base::ErrorKind::Closed},
      {"tcp stream read past its deadline", [] { return streamReadWith(false); }, base::ErrorKind::TimedOut},
      {"tcp stream read after close", [] { return streamReadWith(true); }, base::ErrorKind::Closed},
      {"tcp stream dial to a closed port", streamDialRefused, base::ErrorKind::Refused},
      {"tunnel dial past its deadline", tunnelDialPastDeadline, base::ErrorKind::TimedOut},
      {"tunnel dial after close", tunnelDialAfterClose, base::ErrorKind::Closed},
      {"tunnel stream read past its deadline", [] { return tunnelStreamReadWith(false); }, base::ErrorKind::TimedOut},
      {"tunnel stream read after close", [] { return tunnelStreamReadWith(true); }, base::ErrorKind::Closed},
      {"http over a stream past its deadline", streamClientPastDeadline, base::ErrorKind::TimedOut},
      {"http over a closed stream", streamClientOnAClosedStream, base::ErrorKind::Closed},
      {"https past its deadline", curlClientPastDeadline, base::ErrorKind::TimedOut},
      {"relay frame read past its deadline", [] { return relayFrameReadWith(false); }, base::ErrorKind::TimedOut},
      {"relay frame read after close", [] { return relayFrameReadWith(true); }, base::ErrorKind::Closed},
      {"relay frame write after close", relayFrameWriteAfterClose, base::ErrorKind::Closed},
      {"udp carrier after close", udpCarrierAfterClose, base::ErrorKind::Closed},
      {"memory carrier after close", memoryCarrierAfterClose, base::ErrorKind::Closed},
  };
  for (const auto& c : cases) {
    base::Error e = c.make();
    EXPECT_EQ(e.Kind(), c.want) << c.name << ": " << e.What();
  }
}

}  // namespace error_kinds_test
}  // namespace engine::tunnel
