#include "windows/names/tcp_clients.h"

#include <gtest/gtest.h>

#include <map>

namespace windows::names {
namespace tcp_clients_test {

// A connection that only knows its ends and whether it was closed.
class FakeConn final : public platform::TcpConn {
 public:
  FakeConn(base::Address from, uint16_t port) : remote_{from, port} {}
  base::Result<size_t> Read(std::span<uint8_t>) override { return base::Fail(platform::ClosedError()); }
  base::Result<> Write(std::span<const uint8_t>) override { return {}; }
  void SetReadDeadline(base::Duration) override {}
  void SetWriteDeadline(base::Duration) override {}
  void ClearDeadlines() override {}
  base::Result<> CloseWrite() override { return {}; }
  void Close() override { closed = true; }
  base::AddrPort LocalAddr() const override { return {base::Address::Loopback4(), 53}; }
  base::AddrPort RemoteAddr() const override { return remote_; }
  bool closed = false;

 private:
  base::AddrPort remote_;
};

// Connections from loopback whose far ends belong to processes by their port: the table the
// system would show.
struct Machine {
  std::map<uint16_t, uint32_t> owner;
  int looks = 0;
  uint16_t nextPort = 40000;
  std::vector<std::shared_ptr<FakeConn>> conns;

  TcpClients::Owners owners() {
    return [this](std::span<const platform::TcpEnds> ends, std::span<const uint32_t>) {
      looks++;
      std::vector<uint32_t> out;
      for (const auto& e : ends) out.push_back(owner.contains(e.theirs.port) ? owner[e.theirs.port] : 0);
      return out;
    };
  }
  // A busy connection of the process from the address.
  std::shared_ptr<FakeConn> busy(TcpClients& clients, uint32_t pid, base::Address from = base::Address::Loopback4()) {
    auto c = std::make_shared<FakeConn>(from, nextPort);
    owner[nextPort++] = pid;
    EXPECT_TRUE(clients.Admit(c));
    clients.Busy(*c);
    conns.push_back(c);
    return c;
  }
  size_t openOf(uint32_t pid) const {
    size_t n = 0;
    for (const auto& c : conns) n += !c->closed && owner.at(c->RemoteAddr().port) == pid;
    return n;
  }
};

// A program holding its share of busy connections on loopback, and opening a hundred more
// after another program's one question: with the processes told apart it only pushes itself
// out; by the address alone, which every local program shares, it would push the other out.
TEST(TcpClients, AProgramBeyondItsShareOnlyPushesItselfOut) {
  struct Case {
    const char* what;
    bool owners;
    bool otherKept;
  };
  const Case cases[] = {
      {"processes told apart", true, true},
      {"the address alone", false, false},
  };
  for (const Case& c : cases) {
    Machine m;
    TcpClients clients(256, 16, c.owners ? m.owners() : TcpClients::Owners());
    for (int i = 0; i < 16; i++) m.busy(clients, 1);
    auto other = m.busy(clients, 2);
    for (int i = 0; i < 100; i++) m.busy(clients, 1);
    EXPECT_EQ(!other->closed, c.otherKept) << c.what;
    EXPECT_LE(m.openOf(1), 16u) << c.what;
  }
}

// The system's table is looked at only once an address reaches a client's share with every
// connection busy; an idle one of the address goes first, whoever holds it.
TEST(TcpClients, ProcessesAreLookedUpOnlyAtTheShareWhenAllAreBusy) {
  Machine m;
  TcpClients clients(256, 16, m.owners());
  auto idle = std::make_shared<FakeConn>(base::Address::Loopback4(), 1);
  m.owner[1] = 2;
  ASSERT_TRUE(clients.Admit(idle));
  for (int i = 0; i < 15; i++) m.busy(clients, 1);
  m.busy(clients, 1);
  EXPECT_EQ(m.looks, 0);
  EXPECT_TRUE(idle->closed);
  m.busy(clients, 2);
  EXPECT_EQ(m.looks, 1);
  // Connections from another address are not the loopback programs'.
  TcpClients remote(256, 16, m.owners());
  for (int i = 0; i < 20; i++) m.busy(remote, 3, base::Address::V4(192, 0, 2, 9));
  EXPECT_EQ(m.looks, 1);
}

// At the whole bound an idle connection goes first, else the longest busy one of the client
// holding the most; the newcomer is always let in.
TEST(TcpClients, AtTheWholeBoundTheLargestClientMakesRoom) {
  Machine m;
  TcpClients clients(8, 4, m.owners());
  std::vector<std::shared_ptr<FakeConn>> a, b;
  for (int i = 0; i < 4; i++) a.push_back(m.busy(clients, 1, base::Address::V4(127, 0, 1, 1)));
  for (int i = 0; i < 3; i++) b.push_back(m.busy(clients, 2, base::Address::V4(127, 0, 1, 2)));
  auto idle = std::make_shared<FakeConn>(base::Address::V4(127, 0, 1, 3), 1);
  m.owner[1] = 3;
  ASSERT_TRUE(clients.Admit(idle));
  auto newcomer = m.busy(clients, 4, base::Address::V4(127, 0, 1, 4));
  EXPECT_TRUE(idle->closed) << "an idle one goes first";
  EXPECT_FALSE(a[0]->closed);
  auto second = m.busy(clients, 5, base::Address::V4(127, 0, 1, 5));
  EXPECT_TRUE(a[0]->closed) << "then the longest busy one of the client holding the most";
  for (const auto& c : b) EXPECT_FALSE(c->closed);
  EXPECT_FALSE(newcomer->closed);
  EXPECT_FALSE(second->closed);
  clients.CloseAll();
  EXPECT_TRUE(second->closed);
  EXPECT_FALSE(clients.Admit(std::make_shared<FakeConn>(base::Address::Loopback4(), 2)));
}

}  // namespace tcp_clients_test
}  // namespace windows::names
