// Broken and hostile input against a running answerer: nothing may crash it or stop it from
// answering the next honest question.

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "windows/names/answerer.h"
#include "windows/names/message.h"
#include "windows/names/testing.h"

namespace windows::names {
namespace hostile_test {

using testing::Query;

bool answersHonestly(const std::string& at) {
  auto a = Ask(Query(0x5151, "rest.example"), at, Transport::Udp);
  return a && (*a)[3] == 0x83 && (*a)[0] == 0x51;
}

TEST(Hostile, BrokenDatagramsAndConnectionsLeaveItServing) {
  Answerer answerer([](std::string_view n) { return n == "rest.example"; }, nullptr, nullptr);
  ASSERT_TRUE(answerer.Start("127.0.0.1:0"));
  std::string at = answerer.Addr();
  auto to = *base::ParseAddrPort(at);

  std::vector<uint8_t> label63(1, 63);
  label63.insert(label63.end(), 63, 'a');
  std::vector<uint8_t> longName{0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 5; i++) longName.insert(longName.end(), label63.begin(), label63.end());
  longName.insert(longName.end(), {0, 0, 1, 0, 1});
  std::vector<std::vector<uint8_t>> hostile{
      {},
      {0x12},
      {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 5, 'a'},
      {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xc0, 12, 0, 1, 0, 1},
      {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 0xc0, 12, 0, 1, 0, 1},
      {0, 1, 1, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1, 'a', 0, 0, 1, 0, 1},
      longName,
      std::vector<uint8_t>(4096, 0xc0),
  };
  auto sock = platform::BindUdp({base::Address::Loopback4(), 0});
  ASSERT_TRUE(sock);
  for (const auto& h : hostile) ASSERT_TRUE((*sock)->SendTo(h, to));
  std::vector<uint8_t> oversized(9000, 0x3f);
  (void)(*sock)->SendTo(oversized, to);
  EXPECT_TRUE(answersHonestly(at));

  // A TCP length prefix promising more than comes, one cut off in the middle, and garbage.
  for (std::vector<uint8_t> bytes :
       {std::vector<uint8_t>{0xff, 0xff, 1, 2, 3}, std::vector<uint8_t>{0}, std::vector<uint8_t>{0, 3, 0, 0, 0}}) {
    auto conn = platform::DialTcp(to, base::seconds(2));
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->Write(bytes));
    (*conn)->Close();
  }
  EXPECT_TRUE(answersHonestly(at));
  answerer.Stop();
  answerer.Drain();
}

TEST(Hostile, FloodOfQueriesIsSurvived) {
  Answerer answerer([](std::string_view n) { return n == "rest.example"; }, nullptr, nullptr);
  ASSERT_TRUE(answerer.Start("127.0.0.1:0"));
  std::string at = answerer.Addr();
  auto to = *base::ParseAddrPort(at);
  auto sock = platform::BindUdp({base::Address::Loopback4(), 0});
  ASSERT_TRUE(sock);
  // Questions for names that go upstream, where there is none: each gets SERVFAIL.
  for (int i = 0; i < 5000; i++) (void)(*sock)->SendTo(Query(static_cast<uint16_t>(i), "flood.example"), to);
  // Many idle TCP connections at once.
  std::vector<std::unique_ptr<platform::TcpConn>> idle;
  for (int i = 0; i < Answerer::MaxTasks + 20; i++) {
    if (auto c = platform::DialTcp(to, base::seconds(2))) idle.push_back(std::move(*c));
  }
  idle.clear();
  bool answered = false;
  for (int tries = 0; tries < 20 && !answered; tries++) answered = answersHonestly(at);
  EXPECT_TRUE(answered);
  answerer.Stop();
  answerer.Drain();
}

// One TCP question on an open connection: the answer's fourth byte, or none when the
// connection was closed.
std::optional<uint8_t> askOn(platform::Conn& conn, uint16_t id) {
  auto q = Query(id, "rest.example");
  std::vector<uint8_t> framed{0, static_cast<uint8_t>(q.size())};
  framed.insert(framed.end(), q.begin(), q.end());
  conn.SetReadDeadline(base::seconds(5));
  if (!conn.Write(framed)) return std::nullopt;
  uint8_t len[2];
  if (!platform::ReadFull(conn, len)) return std::nullopt;
  std::vector<uint8_t> a(static_cast<size_t>(len[0] << 8 | len[1]));
  if (a.size() < 4 || !platform::ReadFull(conn, a)) return std::nullopt;
  return a[3];
}

// Connections opened and left silent, from the newcomer's own address or from many others,
// beyond every bound: the newcomer's question is still answered, the oldest silent connection
// is the one closed, and the newest keeps being served.
TEST(Hostile, SilentTcpConnectionsDoNotShutOthersOut) {
  struct Case {
    const char* name;
    int addresses;  // 1: 127.0.0.1, the newcomer's own; more: 127.0.1.1 and on
    int each;
  };
  const std::vector<Case> cases{
      {"one client", 1, Answerer::MaxTasks + 20},
      {"many clients", Answerer::MaxTasks / Answerer::MaxPerClient + 1, Answerer::MaxPerClient},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answerer answerer([](std::string_view n) { return n == "rest.example"; }, nullptr, nullptr);
    ASSERT_TRUE(answerer.Start("127.0.0.1:0"));
    auto to = *base::ParseAddrPort(answerer.Addr());
    std::vector<std::unique_ptr<platform::TcpConn>> silent;
    for (int a = 0; a < c.addresses; a++) {
      auto from =
          c.addresses == 1 ? base::Address::Loopback4() : base::Address::V4(127, 0, 1, static_cast<uint8_t>(a + 1));
      for (int i = 0; i < c.each; i++) {
        auto conn = platform::DialTcpFrom(from, to, base::seconds(2));
        ASSERT_TRUE(conn) << conn.error().What();
        silent.push_back(std::move(*conn));
      }
    }
    auto newcomer = platform::DialTcp(to, base::seconds(2));
    ASSERT_TRUE(newcomer);
    EXPECT_EQ(askOn(**newcomer, 1), 0x83);
    EXPECT_EQ(askOn(*silent.front(), 2), std::nullopt) << "the oldest silent one made room";
    EXPECT_EQ(askOn(*silent.back(), 3), 0x83);
    answerer.Stop();
    answerer.Drain();
  }
}

// Connections whose questions the servers sit on (busy, not idle), more than a client's share or
// than the whole bound: a newcomer is still let in and answered, and the connection that made
// room is the longest busy one of the client holding the most.
TEST(Hostile, BusyTcpConnectionsDoNotShutOthersOut) {
  struct Case {
    const char* name;
    int addresses;  // 1: 127.0.0.1, the newcomer's own; more: 127.0.1.1 and on
    int each;
  };
  const std::vector<Case> cases{
      {"one client beyond its share", 1, Answerer::MaxPerClient + 4},
      {"many clients beyond the whole bound", Answerer::MaxTasks / Answerer::MaxPerClient + 1, Answerer::MaxPerClient},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Six servers in turn, each given its 3 s: the connections stay busy for as long as the
    // test runs.
    testing::SilentTcp slow;
    Answerer answerer([](std::string_view n) { return n == "rest.example"; },
                      [&] { return std::vector<std::string>(6, slow.Addr()); }, nullptr);
    ASSERT_TRUE(answerer.Start("127.0.0.1:0"));
    auto to = *base::ParseAddrPort(answerer.Addr());
    std::vector<std::unique_ptr<platform::TcpConn>> busy;
    for (int a = 0; a < c.addresses; a++) {
      auto from =
          c.addresses == 1 ? base::Address::Loopback4() : base::Address::V4(127, 0, 1, static_cast<uint8_t>(a + 1));
      for (int i = 0; i < c.each; i++) {
        auto conn = platform::DialTcpFrom(from, to, base::seconds(2));
        ASSERT_TRUE(conn) << conn.error().What();
        auto q = Query(static_cast<uint16_t>(i), "slow.example");
        std::vector<uint8_t> framed{0, static_cast<uint8_t>(q.size())};
        framed.insert(framed.end(), q.begin(), q.end());
        ASSERT_TRUE((*conn)->Write(framed));
        busy.push_back(std::move(*conn));
        // Busy once its question has reached the slow server.
        for (int t = 0; t < 500 && slow.Held() < busy.size(); t++)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GE(slow.Held(), busy.size());
      }
    }
    auto newcomer = platform::DialTcp(to, base::seconds(2));
    ASSERT_TRUE(newcomer);
    EXPECT_EQ(askOn(**newcomer, 1), 0x83);
    EXPECT_EQ(askOn(*busy.front(), 2), std::nullopt) << "the longest busy one made room";
    answerer.Stop();
    answerer.Drain();
  }
}

}  // namespace hostile_test
}  // namespace windows::names
