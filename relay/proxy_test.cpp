#include "relay/proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "relay/frame.h"

namespace relay {
namespace proxy_test {

using namespace std::chrono_literals;

std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

platform::AddrPort loopback() { return {platform::Address::Loopback4(), 0}; }

// A WireGuard message of the given type, `size` bytes long, the body filled from `text`.
std::string message(uint8_t type, size_t size, std::string_view text = "") {
  std::string m(size, '.');
  if (size > 0) m[0] = static_cast<char>(type);
  for (size_t i = 1; i < 4 && i < size; ++i) m[i] = '\0';
  for (size_t i = 0; i < text.size() && 16 + i < size; ++i) m[16 + i] = text[i];
  return m;
}

// A transport message carrying `text` after its header, the only kind of datagram most
// tests need: the proxy carries nothing but well-formed WireGuard messages.
std::string transport(std::string_view text) { return message(4, std::max<size_t>(32, 16 + text.size()), text); }

// What the proxy did to the streams it was given: closes, writes and deadlines, with a way
// to wait for one of them.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  int dials = 0;
  std::vector<std::string> addresses;
  std::vector<base::Duration> limits;
  int closes = 0;
  std::vector<std::string> writes;
  std::vector<base::Duration> readDeadlines;
  std::vector<base::Duration> writeDeadlines;

  template <typename Pred>
  bool Wait(Pred pred) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return pred(*this); });
  }
  void Note(auto change) {
    {
      std::lock_guard lock(mu);
      change(*this);
    }
    cv.notify_all();
  }
};

// A stream that reports to a probe. With an inner stream it passes everything on; without
// one it takes writes and blocks reads until closed.
class Observed final : public platform::Conn {
 public:
  Observed(std::shared_ptr<Probe> probe, std::unique_ptr<platform::Conn> inner)
      : probe_(std::move(probe)), inner_(std::move(inner)) {}

  base::Result<size_t> Read(std::span<uint8_t> into) override {
    if (inner_) return inner_->Read(into);
    std::unique_lock lock(probe_->mu);
    probe_->cv.wait(lock, [&] { return closed_; });
    return base::Fail(platform::ClosedError());
  }
  base::Result<> Write(std::span<const uint8_t> data) override {
    probe_->Note([&](Probe& p) { p.writes.emplace_back(data.begin(), data.end()); });
    if (inner_) return inner_->Write(data);
    return {};
  }
  void SetReadDeadline(base::Duration d) override {
    probe_->Note([&](Probe& p) { p.readDeadlines.push_back(d); });
    if (inner_) inner_->SetReadDeadline(d);
  }
  void SetWriteDeadline(base::Duration d) override {
    probe_->Note([&](Probe& p) { p.writeDeadlines.push_back(d); });
    if (inner_) inner_->SetWriteDeadline(d);
  }
  void ClearDeadlines() override {}
  base::Result<> CloseWrite() override { return {}; }
  void Close() override {
    if (inner_) inner_->Close();
    probe_->Note([&](Probe& p) {
      if (!closed_) ++p.closes;  // a stream counts as closed once, however often it is told
      closed_ = true;
    });
  }

 private:
  std::shared_ptr<Probe> probe_;
  std::unique_ptr<platform::Conn> inner_;
  bool closed_ = false;  // under probe_->mu
};

// Dials for real (or hands out a fake stream when `fake`) and tells the probe.
DialFunc observedDial(std::shared_ptr<Probe> probe, bool fake = false) {
  return
      [probe, fake](std::string_view address, base::Duration limit) -> base::Result<std::unique_ptr<platform::Conn>> {
        probe->Note([&](Probe& p) {
          ++p.dials;
          p.addresses.emplace_back(address);
          p.limits.push_back(limit);
        });
        std::unique_ptr<platform::Conn> inner;
        if (!fake) {
          auto c = DialPlain(address, limit);
          if (!c) return base::Fail(c.error());
          inner = std::move(*c);
        }
        return std::unique_ptr<platform::Conn>(new Observed(probe, std::move(inner)));
      };
}

// What a rig cannot work without: a failure ends the test at once (gtest reports the
// exception) instead of going on with nothing.
template <typename T>
T made(base::Result<T> r, std::string_view what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().What());
  return std::move(*r);
}

// The relay server's side: a listener on loopback whose accepts give up after a while, so
// a broken proxy fails the test instead of hanging it.
struct Server {
  std::unique_ptr<platform::TcpListener> listener;

  Server() : listener(made(platform::ListenTcp(loopback()), "listen")) {}
  std::string Addr() const { return listener->Addr().ToString(); }

  std::unique_ptr<platform::TcpConn> Accept() {
    auto pending = std::async(std::launch::async, [&] { return listener->Accept(); });
    if (pending.wait_for(10s) != std::future_status::ready) listener->Close();
    auto got = pending.get();
    EXPECT_TRUE(got) << got.error().What();
    if (!got) return nullptr;
    (*got)->SetReadDeadline(10s);
    return std::move(*got);
  }
};

std::string readFrame(platform::Conn& s) {
  uint8_t buf[kMaxPacket];
  auto n = ReadFrame(s, buf);
  if (!n) return "error: " + n.error().What();
  return std::string(buf, buf + *n);
}

struct Client {
  std::unique_ptr<platform::UdpSocket> udp;
  Client() : udp(made(platform::BindUdp(loopback()), "bind")) { udp->SetReadDeadline(10s); }
  void Send(const Proxy& p, std::string_view text) {
    ASSERT_TRUE(udp->SendTo(bytes(text), *base::ParseAddrPort(p.Addr())));
  }
  std::string Receive() {
    uint8_t buf[kMaxPacket];
    auto d = udp->ReceiveFrom(buf);
    if (!d) return "error: " + d.error().What();
    return std::string(buf, buf + d->size);
  }
};

std::unique_ptr<Proxy> newProxy(std::string server, DialFunc dial, const base::Clock& clock) {
  return made(NewProxy(std::move(server), std::move(dial), clock), "proxy");
}

// A joined thread can linger in the task list for a moment after it ended; wait until the
// count comes down to `want` (or a generous while has passed) and return it.
int threadCountSettledTo(int want) {
  int n = platform::RunningThreads();
  for (int i = 0; i < 5000 && n > want; ++i) {
    std::this_thread::sleep_for(1ms);
    n = platform::RunningThreads();
  }
  return n;
}

TEST(Proxy, CarriesDatagramsBothWaysAndRepliesFollowTheLastSender) {
  base::FakeClock clock;
  Server server;
  auto proxy = newProxy(server.Addr(), nullptr, clock);
  EXPECT_TRUE(proxy->Addr().starts_with("127.0.0.1:"));
  Client first, second;

  first.Send(*proxy, message(1, 148));
  auto conn = server.Accept();
  ASSERT_TRUE(conn);
  EXPECT_EQ(readFrame(*conn), message(1, 148));
  ASSERT_TRUE(WriteFrame(*conn, bytes("response")));
  EXPECT_EQ(first.Receive(), "response");

  // The tunnel's socket moved to another port: the same connection carries on, and the
  // replies go to the new sender.
  second.Send(*proxy, transport("data"));
  EXPECT_EQ(readFrame(*conn), transport("data"));
  ASSERT_TRUE(WriteFrame(*conn, bytes("reply")));
  EXPECT_EQ(second.Receive(), "reply");
}

TEST(Proxy, DialsAgainAfterLosingTheConnection) {
  base::FakeClock clock;
  Server server;
  auto probe = std::make_shared<Probe>();
  auto proxy = newProxy(server.Addr(), observedDial(probe), clock);
  Client client;

  client.Send(*proxy, transport("first"));
  auto conn = server.Accept();
  ASSERT_TRUE(conn);
  EXPECT_EQ(readFrame(*conn), transport("first"));
  conn->Close();
  ASSERT_TRUE(probe->Wait([](Probe& p) { return p.closes == 1; }));

  clock.Advance(2s);
  client.Send(*proxy, transport("second"));
  auto again = server.Accept();
  ASSERT_TRUE(again);
  EXPECT_EQ(readFrame(*again), transport("second"));
  ASSERT_TRUE(WriteFrame(*again, bytes("back")));
  EXPECT_EQ(client.Receive(), "back");
  EXPECT_EQ(probe->dials, 2);
}

// Anyone on the machine can send to the proxy's loopback port: only a well-formed WireGuard
// message travels, and anything else is dropped alone without touching the connection.
TEST(Proxy, CarriesOnlyWellFormedWireGuardMessages) {
  std::string reserved = message(1, 148);
  reserved[2] = 1;
  struct Case {
    const char* name;
    std::string datagram;
    bool carried;
  } cases[] = {
      {"empty", "", false},
      {"type byte only", std::string(1, '\4'), false},
      {"header only", message(4, 4), false},
      {"initiation", message(1, 148), true},
      {"initiation one short", message(1, 147), false},
      {"initiation one long", message(1, 149), false},
      {"initiation with a reserved byte set", reserved, false},
      {"response", message(2, 92), true},
      {"response one short", message(2, 91), false},
      {"cookie reply", message(3, 64), true},
      {"cookie reply one long", message(3, 65), false},
      {"keepalive", message(4, 32), true},
      {"transport with data", message(4, 1500), true},
      {"transport one short of empty", message(4, 31), false},
      {"type 0", message(0, 148), false},
      {"type 5", message(5, 148), false},
      {"text", "hello", false},
  };
  base::FakeClock clock;
  Server server;
  auto probe = std::make_shared<Probe>();
  auto proxy = newProxy(server.Addr(), observedDial(probe), clock);
  Client client;
  client.Send(*proxy, transport("start"));
  auto conn = server.Accept();
  ASSERT_TRUE(conn);
  EXPECT_EQ(readFrame(*conn), transport("start"));
  for (const auto& c : cases) {
    // Datagrams are taken in order: the marker's frame comes next unless the case's did.
    client.Send(*proxy, c.datagram);
    client.Send(*proxy, transport(c.name));
    if (c.carried) {
      EXPECT_EQ(readFrame(*conn), c.datagram) << c.name;
    }
    EXPECT_EQ(readFrame(*conn), transport(c.name)) << c.name;
  }
  EXPECT_EQ(probe->dials, 1);
  EXPECT_EQ(probe->closes, 0);
}

TEST(Proxy, DialsAtMostOnceInTwoSecondsWhileTheServerIsAway) {
  base::FakeClock clock;
  auto probe = std::make_shared<Probe>();
  DialFunc refused = [probe](std::string_view, base::Duration) -> base::Result<std::unique_ptr<platform::Conn>> {
    probe->Note([](Probe& p) { ++p.dials; });
    return base::Fail("connection refused");
  };
  auto proxy = newProxy("127.0.0.1:9", refused, clock);
  Client client;
  auto dials = [&](int n) { return probe->Wait([n](Probe& p) { return p.dials >= n; }); };

  client.Send(*proxy, transport("1"));
  ASSERT_TRUE(dials(1));
  for (int i = 0; i < 5; ++i) client.Send(*proxy, transport("dropped"));
  clock.Advance(1999ms);
  for (int i = 0; i < 5; ++i) client.Send(*proxy, transport("dropped"));
  clock.Advance(1ms);
  // Datagrams are taken in order, so when this one dials every earlier one has been seen.
  client.Send(*proxy, transport("2"));
  ASSERT_TRUE(dials(2));
  EXPECT_EQ(probe->dials, 2);

  // A clock set back does not hold the dialling off.
  clock.Advance(-1h);
  client.Send(*proxy, transport("3"));
  ASSERT_TRUE(dials(3));
  EXPECT_EQ(probe->dials, 3);
}

TEST(Proxy, UsesItsLimitsAndDeadlines) {
  base::FakeClock clock;
  auto probe = std::make_shared<Probe>();
  auto proxy = newProxy("203.0.113.5:443", observedDial(probe, true), clock);
  Client client;
  client.Send(*proxy, transport("x"));
  ASSERT_TRUE(probe->Wait([](Probe& p) { return !p.writes.empty() && !p.readDeadlines.empty(); }));
  std::lock_guard lock(probe->mu);
  EXPECT_EQ(probe->addresses, std::vector<std::string>{"203.0.113.5:443"});
  EXPECT_EQ(probe->limits, std::vector<base::Duration>{8s});
  EXPECT_EQ(probe->writeDeadlines, std::vector<base::Duration>{15s});
  EXPECT_EQ(probe->writes, std::vector<std::string>{std::string("\0\x20", 2) + transport("x")});
  EXPECT_EQ(probe->readDeadlines, std::vector<base::Duration>{180s});
}

TEST(Proxy, CloseDuringADialClosesWhatTheDialReturns) {
  base::FakeClock clock;
  auto probe = std::make_shared<Probe>();
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  DialFunc slow = [&, fake = observedDial(probe, true)](std::string_view a, base::Duration l) {
    entered.set_value();
    released.wait();
    return fake(a, l);
  };
  auto proxy = newProxy("203.0.113.5:443", slow, clock);
  Client client;
  client.Send(*proxy, transport("x"));
  entered.get_future().wait();
  proxy->Close();
  release.set_value();
  proxy.reset();  // waits for the upward task
  EXPECT_EQ(probe->dials, 1);
  EXPECT_EQ(probe->closes, 1);
  EXPECT_TRUE(probe->writes.empty());
}

TEST(Proxy, AFaultyDatagramIsDroppedAndTheRestGoOn) {
  base::FakeClock clock;
  Server server;
  auto proxy = newProxy(server.Addr(), nullptr, clock);
  Client client;
  client.Send(*proxy, std::string(3000, 'x'));  // larger than any packet: cut on receipt
  client.Send(*proxy, transport("after"));
  auto conn = server.Accept();
  ASSERT_TRUE(conn);
  EXPECT_EQ(readFrame(*conn), transport("after"));
}

// A UDP socket that hands out scripted receipts, then waits until closed.
class Scripted final : public platform::UdpSocket {
 public:
  explicit Scripted(std::vector<std::pair<platform::Datagram, std::string>> script) : script_(std::move(script)) {}
  base::Result<platform::Datagram> ReceiveFrom(std::span<uint8_t> into) override {
    std::unique_lock lock(mu_);
    if (next_ < script_.size()) {
      auto [d, body] = script_[next_++];
      std::copy(body.begin(), body.end(), into.begin());
      return d;
    }
    // A receive with its deadline already passed fails at once, as a socket's does.
    if (immediate_) return base::Fail(platform::TimedOutError());
    drained_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return closed_; });
    return base::Fail(platform::ClosedError());
  }
  base::Result<> SendTo(std::span<const uint8_t>, const platform::AddrPort& to) override {
    std::lock_guard lock(mu_);
    sentTo_.push_back(to.ToString());
    cv_.notify_all();
    return {};
  }
  // Waits until every scripted receipt was taken and the next receive began, so the proxy
  // has dealt with each of them.
  bool WaitDrained() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return drained_; });
  }
  // Waits for the first reply and gives the addresses replies went to.
  std::vector<std::string> SentTo() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return !sentTo_.empty(); });
    return sentTo_;
  }
  void SetReadDeadline(base::Duration fromNow) override {
    std::lock_guard lock(mu_);
    immediate_ = fromNow <= base::Duration::zero();
  }
  void ClearDeadlines() override {
    std::lock_guard lock(mu_);
    immediate_ = false;
  }
  platform::AddrPort LocalAddr() const override { return {platform::Address::Loopback4(), 9}; }
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<platform::Datagram, std::string>> script_;
  size_t next_ = 0;
  bool drained_ = false;
  bool closed_ = false;
  bool immediate_ = false;
  std::vector<std::string> sentTo_;
};

TEST(Proxy, AResetReportedByTheSocketLosesNothingElse) {
  base::FakeClock clock;
  Server server;
  platform::AddrPort tunnel{platform::Address::Loopback4(), 40000};
  platform::Datagram reset;
  reset.reset = true;
  platform::Datagram cut{.size = 2048, .from = tunnel, .truncated = true, .reset = false};
  platform::Datagram good{.size = 32, .from = tunnel, .truncated = false, .reset = false};
  auto proxy = NewProxyOn(std::make_unique<Scripted>(std::vector<std::pair<platform::Datagram, std::string>>{
                              {reset, ""}, {cut, std::string(2048, 'x')}, {good, transport("after")}}),
                          server.Addr(), nullptr, clock);
  auto conn = server.Accept();
  ASSERT_TRUE(conn);
  EXPECT_EQ(readFrame(*conn), transport("after"));
}

// Another local sender cannot take the tunnel's replies with a datagram that is no
// WireGuard message: replies keep going to the tunnel's port.
TEST(Proxy, OnlyAWellFormedMessageMovesTheRepliesToItsSender) {
  base::FakeClock clock;
  Server server;
  platform::AddrPort tunnel{platform::Address::Loopback4(), 40000};
  platform::AddrPort other{platform::Address::Loopback4(), 40001};
  auto at = [](platform::AddrPort from, size_t size) {
    return platform::Datagram{.size = size, .from = from, .truncated = false, .reset = false};
  };
  auto* local = new Scripted({{at(tunnel, 148), message(1, 148)},
                              {at(other, 0), ""},
                              {at(other, 5), "hello"},
                              {at(other, 147), message(1, 147)},
                              {at(other, 148), message(7, 148)}});
  auto proxy = NewProxyOn(std::unique_ptr<platform::UdpSocket>(local), server.Addr(), nullptr, clock);
  auto conn = server.Accept();
  ASSERT_TRUE(conn);
  EXPECT_EQ(readFrame(*conn), message(1, 148));
  ASSERT_TRUE(local->WaitDrained());
  ASSERT_TRUE(WriteFrame(*conn, bytes("reply")));
  EXPECT_EQ(local->SentTo(), std::vector<std::string>{tunnel.ToString()});
}

// Datagrams that wait together travel in one write, each as its own frame; one that is not a
// WireGuard message among them is left out alone.
TEST(Proxy, WaitingDatagramsTravelInOneWrite) {
  base::FakeClock clock;
  auto probe = std::make_shared<Probe>();
  platform::AddrPort tunnel{platform::Address::Loopback4(), 40000};
  auto at = [&](size_t size) {
    return platform::Datagram{.size = size, .from = tunnel, .truncated = false, .reset = false};
  };
  std::string a = transport("first"), b = message(1, 148), c = transport("third");
  auto* local = new Scripted({{at(a.size()), a}, {at(5), "hello"}, {at(b.size()), b}, {at(c.size()), c}});
  auto proxy =
      NewProxyOn(std::unique_ptr<platform::UdpSocket>(local), "203.0.113.5:443", observedDial(probe, true), clock);
  ASSERT_TRUE(local->WaitDrained());
  ASSERT_TRUE(probe->Wait([](Probe& p) { return !p.writes.empty(); }));
  auto framed = [](const std::string& m) { return std::string{char(m.size() >> 8), char(m.size() & 0xff)} + m; };
  std::lock_guard lock(probe->mu);
  EXPECT_EQ(probe->writes, std::vector<std::string>{framed(a) + framed(b) + framed(c)});
}

TEST(Proxy, CloseLeavesNoTaskOrSocketBehind) {
  int threads = threadCountSettledTo(1);
  int sockets = platform::OpenSockets();
  {
    base::FakeClock clock;
    Server server;
    auto proxy = newProxy(server.Addr(), nullptr, clock);
    {
      Client client;
      client.Send(*proxy, transport("hello"));
      auto conn = server.Accept();
      ASSERT_TRUE(conn);
      EXPECT_EQ(readFrame(*conn), transport("hello"));
      ASSERT_TRUE(WriteFrame(*conn, bytes("hi")));
      EXPECT_EQ(client.Receive(), "hi");
      EXPECT_GT(platform::RunningThreads(), threads);  // the upward and downward tasks run

      proxy->Close();
      // The server sees the relay connection end.
      EXPECT_EQ(readFrame(*conn), "error: end of stream");
    }
    proxy.reset();
  }
  EXPECT_EQ(threadCountSettledTo(threads), threads);
  EXPECT_EQ(platform::OpenSockets(), sockets);
}

}  // namespace proxy_test
}  // namespace relay
