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
    // Told apart a batch at a time, it may hold up to a batch more than its share meanwhile.
    EXPECT_LE(m.openOf(1), 16u + (c.owners ? TcpClients::TellApartAfter - 1 : 0)) << c.what;
  }
}

// The system's table is looked at only once an address holds more than a client's share with
// none idle, and then once for a batch of newcomers; an idle one of the address goes first,
// whoever holds it, but a fresh one, which has not sent its first question yet, does not.
TEST(TcpClients, ProcessesAreLookedUpABatchAtATimePastTheShare) {
  Machine m;
  TcpClients clients(256, 16, m.owners());
  auto idle = std::make_shared<FakeConn>(base::Address::Loopback4(), 1);
  m.owner[1] = 2;
  ASSERT_TRUE(clients.Admit(idle));
  clients.Busy(*idle);
  clients.Idle(*idle);
  for (int i = 0; i < 16; i++) m.busy(clients, 1);
  EXPECT_EQ(m.looks, 0);
  EXPECT_TRUE(idle->closed);
  auto fresh = std::make_shared<FakeConn>(base::Address::Loopback4(), 2);
  m.owner[2] = 3;
  ASSERT_TRUE(clients.Admit(fresh));
  EXPECT_EQ(m.looks, 1) << "past the share, all sixteen and the newcomer in one look";
  for (size_t i = 1; i < TcpClients::TellApartAfter; i++) m.busy(clients, 1);
  EXPECT_EQ(m.looks, 1) << "the next newcomers wait for a batch";
  m.busy(clients, 1);
  EXPECT_EQ(m.looks, 2);
  EXPECT_EQ(m.openOf(1), 16u) << "then the program past its share pushed out its own";
  EXPECT_FALSE(fresh->closed) << "a newcomer keeps its place until it asks";
  // Connections from another address are not the loopback programs'.
  TcpClients remote(256, 16, m.owners());
  for (int i = 0; i < 20; i++) m.busy(remote, 4, base::Address::V4(192, 0, 2, 9));
  EXPECT_EQ(m.looks, 2);
}

// At the whole bound one of the client holding the most goes, never the only one of a client,
// an idle one, a fresh one or a busy one alike; the newcomer's own client goes when it would
// hold as many, and a newcomer is turned away only when every client holds one.
TEST(TcpClients, AtTheWholeBoundTheLargestClientMakesRoom) {
  Machine m;
  TcpClients clients(8, 4, m.owners());
  std::vector<std::shared_ptr<FakeConn>> a, b;
  for (int i = 0; i < 4; i++) a.push_back(m.busy(clients, 1, base::Address::V4(127, 0, 1, 1)));
  for (int i = 0; i < 3; i++) b.push_back(m.busy(clients, 2, base::Address::V4(127, 0, 1, 2)));
  auto single = std::make_shared<FakeConn>(base::Address::V4(127, 0, 1, 3), 1);
  m.owner[1] = 3;
  ASSERT_TRUE(clients.Admit(single));
  clients.Busy(*single);
  clients.Idle(*single);
  auto newcomer = m.busy(clients, 4, base::Address::V4(127, 0, 1, 4));
  EXPECT_FALSE(single->closed) << "the only one of its client stays, idle or not";
  EXPECT_TRUE(a[0]->closed) << "the longest busy one of the client holding the most";
  auto second = m.busy(clients, 5, base::Address::V4(127, 0, 1, 5));
  EXPECT_TRUE(a[1]->closed) << "of two holding as many, the one holding the oldest";
  for (const auto& c : b) EXPECT_FALSE(c->closed);
  auto own = m.busy(clients, 2, base::Address::V4(127, 0, 1, 2));
  EXPECT_TRUE(b[0]->closed) << "a client that would hold the most pushes out its own";
  EXPECT_FALSE(a[2]->closed);
  EXPECT_FALSE(newcomer->closed);
  EXPECT_FALSE(second->closed);
  EXPECT_FALSE(own->closed);
  clients.CloseAll();
  EXPECT_TRUE(second->closed);
  EXPECT_FALSE(clients.Admit(std::make_shared<FakeConn>(base::Address::Loopback4(), 2)));

  TcpClients ones(3, 3, m.owners());
  std::vector<std::shared_ptr<FakeConn>> each;
  for (uint32_t pid = 11; pid <= 13; pid++) each.push_back(m.busy(ones, pid));
  auto turnedAway = std::make_shared<FakeConn>(base::Address::Loopback4(), m.nextPort);
  m.owner[m.nextPort++] = 14;
  EXPECT_FALSE(ones.Admit(turnedAway)) << "every client holds one: the newcomer is turned away";
  for (const auto& c : each) EXPECT_FALSE(c->closed);
}

// Thirty-two local programs each keep sixteen connections busy, dialling again whenever one is
// closed, far beyond the whole bound; another program's one connection is never closed, from
// its accept, before it has asked, to its answer.
TEST(TcpClients, AFloodOfManyProgramsNeverClosesAnotherProgramsOnlyConnection) {
  Machine m;
  TcpClients clients(256, 16, m.owners());
  auto flood = [&](int rounds) {
    for (int r = 0; r < rounds; r++) {
      for (uint32_t pid = 1; pid <= 32; pid++) {
        for (size_t i = m.openOf(pid); i < 16; i++) m.busy(clients, pid);
      }
    }
  };
  flood(2);
  auto other = std::make_shared<FakeConn>(base::Address::Loopback4(), 60000);
  m.owner[60000] = 99;
  ASSERT_TRUE(clients.Admit(other));
  flood(2);
  EXPECT_FALSE(other->closed) << "closed before it asked";
  clients.Busy(*other);
  flood(2);
  EXPECT_FALSE(other->closed) << "closed while its answer was made";
  clients.Idle(*other);
  EXPECT_FALSE(other->closed);
}

}  // namespace tcp_clients_test
}  // namespace windows::names
