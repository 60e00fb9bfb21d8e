#include "windows/names/answerer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include "windows/names/message.h"
#include "windows/names/testing.h"

namespace windows::names {
namespace answerer_test {

using testing::AddressAnswer;
using testing::Query;
using testing::Upstream;

const std::vector<uint8_t> SafeV4{216, 239, 38, 120};

// An answerer whose resting names and safe hosts are fixed, asking the given servers.
struct Fixture {
  std::set<std::string, std::less<>> resting{"rest.example"};
  std::vector<std::string> servers;
  std::vector<std::string> asked;
  std::mutex mu;
  Answerer answerer{[this](std::string_view n) {
                      std::lock_guard lk(mu);
                      asked.emplace_back(n);
                      return resting.contains(n);
                    },
                    [this] { return servers; },
                    [](std::string_view n) { return n == "search.example" ? std::string("safe.search.example") : ""; }};
};

TEST(Answerer, HeaderOnlyAnswers) {
  Fixture f;
  EXPECT_FALSE(f.answerer.Answer(std::vector<uint8_t>(5, 0), Transport::Udp));
  std::vector<uint8_t> empty{0xab, 0xcd, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  auto formErr = f.answerer.Answer(empty, Transport::Udp);
  ASSERT_TRUE(formErr);
  EXPECT_EQ((*formErr)[2], 0x81);
  EXPECT_EQ((*formErr)[3], 0x81);
  std::vector<uint8_t> response = Query(7, "rest.example");
  response[2] |= 0x80;
  EXPECT_FALSE(f.answerer.Answer(response, Transport::Udp));
}

TEST(Answerer, RestingNameGetsNxdomainWithItsQuestion) {
  Fixture f;
  auto q = Query(0x4242, "REST.Example.");
  auto a = f.answerer.Answer(q, Transport::Udp);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[3], 0x83);
  EXPECT_EQ(a->size(), q.size());
  EXPECT_TRUE(std::equal(q.begin() + 4, q.end(), a->begin() + 4));
  EXPECT_EQ(f.asked, (std::vector<std::string>{"rest.example"}));
}

TEST(Answerer, WithoutRestsHookEveryNameRests) {
  Answerer bare(nullptr, nullptr, nullptr);
  auto a = bare.Answer(Query(1, "any.example"), Transport::Udp);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[3], 0x83);
}

TEST(Answerer, SafeNameAnswersWithTheSafeHost) {
  Fixture f;
  std::vector<std::string> seen;
  Upstream up([&](const std::vector<uint8_t>& q) {
    seen.push_back(ReadFirstQuestion(q)->name);
    return AddressAnswer(q, {SafeV4, {216, 239, 38, 121}});
  });
  f.servers = {up.Addr()};
  auto a = f.answerer.Answer(Query(0x7777, "search.example"), Transport::Udp);
  ASSERT_TRUE(a);
  auto m = Read(*a);
  ASSERT_TRUE(m) << m.error().What();
  EXPECT_EQ(m->header.id, 0x7777);
  EXPECT_EQ(m->header.Rcode(), 0);
  EXPECT_EQ(m->header.flags & 0x8180, 0x8180);
  ASSERT_EQ(m->answers.size(), 3u);
  EXPECT_EQ(m->answers[0].type, TypeCNAME);
  EXPECT_EQ(m->answers[0].name, "search.example");
  for (const Record& r : m->answers) EXPECT_EQ(r.ttl, 300u);
  EXPECT_EQ(m->answers[1].name, "safe.search.example");
  EXPECT_EQ(m->answers[1].data, SafeV4);
  EXPECT_EQ(seen, (std::vector<std::string>{"safe.search.example"}));

  auto mx = f.answerer.Answer(Query(0x7778, "search.example", 15), Transport::Udp);
  ASSERT_TRUE(mx);
  auto mm = Read(*mx);
  ASSERT_TRUE(mm);
  EXPECT_EQ(mm->header.Rcode(), 0);
  EXPECT_TRUE(mm->answers.empty());
  EXPECT_EQ(mm->questions.size(), 1u);
}

TEST(Answerer, SafeHostWithoutAddressIsForwardedUnchanged) {
  Fixture f;
  Upstream up([](const std::vector<uint8_t>& q) { return AddressAnswer(q, {}); });
  f.servers = {up.Addr()};
  auto q = Query(9, "search.example");
  auto a = f.answerer.Answer(q, Transport::Udp);
  ASSERT_TRUE(a);
  auto m = Read(*a);
  ASSERT_TRUE(m);
  // The upstream's own answer for the name as asked: the CNAME to itself it gives.
  EXPECT_EQ(m->questions[0].name, "search.example");
  EXPECT_EQ(up.Asked(), 2);
}

// A reply under another ID than the one asked is no answer: the question waits out that
// server's time-out and goes on to the next, and with none left gets SERVFAIL. The cases run
// side by side, so the test waits out one time-out.
TEST(Answerer, WrongIdIsIgnoredAndTheNextServerAsked) {
  Upstream liar([](const std::vector<uint8_t>& q) {
    auto a = AddressAnswer(q, {SafeV4});
    a[0] ^= 0xff;
    return a;
  });
  Upstream honest([](const std::vector<uint8_t>& q) { return AddressAnswer(q, {{10, 0, 0, 1}}); });
  struct Case {
    std::vector<std::string> servers;
    uint8_t fourth;
    std::vector<uint8_t> address;  // of the last answer record, if any
  };
  const std::vector<Case> cases{
      {{liar.Addr(), honest.Addr()}, 0x80, {10, 0, 0, 1}},
      {{liar.Addr()}, 0x82, {}},
  };
  std::vector<std::optional<std::vector<uint8_t>>> got(cases.size());
  {
    std::vector<std::jthread> asking;
    for (size_t i = 0; i < cases.size(); i++) {
      asking.emplace_back([&, i] {
        Fixture f;
        f.servers = cases[i].servers;
        got[i] = f.answerer.Answer(Query(static_cast<uint16_t>(0x1111 * (i + 1)), "other.example"), Transport::Udp);
      });
    }
  }
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].servers.size());
    ASSERT_TRUE(got[i]);
    auto m = Read(*got[i]);
    ASSERT_TRUE(m);
    EXPECT_EQ((*got[i])[3], cases[i].fourth);
    EXPECT_EQ((*got[i])[2] & 0x80, 0x80);
    if (!cases[i].address.empty()) {
      ASSERT_FALSE(m->answers.empty());
      EXPECT_EQ(m->answers.back().data, cases[i].address);
    }
  }
}

// A local process that learnt the port of the upstream question answers from another loopback
// address just before the server does: its reply is never the one relayed.
TEST(Answerer, UpstreamReplyFromAnotherSenderIsRefused) {
  auto forger = platform::BindUdp({base::Address::V4(127, 0, 0, 2), 0});
  ASSERT_TRUE(forger);
  Upstream honest(
      [](const std::vector<uint8_t>& q) {
        return AddressAnswer(q, {{10, 0, 0, 1}});
      },
      [&](const std::vector<uint8_t>& q, const base::AddrPort& from) {
        (void)(*forger)->SendTo(AddressAnswer(q, {{6, 6, 6, 6}}), from);
      });
  Fixture f;
  f.servers = {honest.Addr()};
  auto a = f.answerer.Answer(Query(0x3333, "other.example"), Transport::Udp);
  ASSERT_TRUE(a);
  auto m = Read(*a);
  ASSERT_TRUE(m);
  ASSERT_FALSE(m->answers.empty());
  EXPECT_EQ(m->answers.back().data, (std::vector<uint8_t>{10, 0, 0, 1}));
}

// A server whose port is closed answers a datagram with a refusal: the next server is asked
// then, not after the wait for a silent one.
TEST(Answerer, ClosedUpstreamPortIsPassedAtOnce) {
  auto closedPort = [] {
    auto s = platform::BindUdp({base::Address::Loopback4(), 0});
    return (*s)->LocalAddr().ToString();
  };
  Upstream honest([](const std::vector<uint8_t>& q) { return AddressAnswer(q, {{10, 0, 0, 1}}); });
  struct Case {
    std::vector<std::string> servers;
    uint8_t fourth;
  };
  const std::vector<Case> cases{
      {{closedPort(), honest.Addr()}, 0x80},
      {{closedPort(), closedPort()}, 0x82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.servers[1]);
    Fixture f;
    f.servers = c.servers;
    auto started = std::chrono::steady_clock::now();
    auto a = f.answerer.Answer(Query(0x4444, "other.example"), Transport::Udp);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)[3], c.fourth);
    // A silent server is given 3 seconds; a refusal ends the try well before that.
    EXPECT_LT(took, std::chrono::seconds(2));
  }
}

TEST(Answerer, QuestionNameForms) {
  struct Case {
    std::vector<uint8_t> wire;
    std::string want;
  } cases[] = {
      {Query(1, "WWW.Example.COM"), "www.example.com"},
      {Query(1, ""), ""},
      {{0, 1, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 0, 0, 1, 0, 1}, ""},
      {{0, 1, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a'}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuestionName(c.wire), c.want);
}

TEST(Answerer, LoopbackTexts) {
  struct Case {
    const char* text;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:53", true},  {"127.53.53.53", true},
      {"0.0.0.0:53", true},    {"[::1]:53", true},
      {"[::]:53", true},       {"::1", true},
      {"dns.example", true},   {"[::ffff:127.0.0.1]:53", true},
      {"192.0.2.1:53", false}, {"[2001:db8::1]:53", false},
      {"10.8.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Loopback(c.text), c.loopback) << c.text;
}

// Talks to a started answerer over the real sockets.
std::optional<std::vector<uint8_t>> overUdp(const std::string& at, const std::vector<uint8_t>& q) {
  return Ask(q, at, Transport::Udp);
}

TEST(Answerer, ServesUdpAndTcpAndStartsOnce) {
  Fixture f;
  ASSERT_TRUE(f.answerer.Start("127.0.0.1:0"));
  std::string at = f.answerer.Addr();
  ASSERT_FALSE(at.empty());
  EXPECT_TRUE(f.answerer.Start("127.0.0.1:0"));
  EXPECT_EQ(f.answerer.Addr(), at);

  auto udp = overUdp(at, Query(5, "rest.example"));
  ASSERT_TRUE(udp);
  EXPECT_EQ((*udp)[3], 0x83);

  // Two questions on one TCP connection get two answers.
  auto conn = platform::DialTcp(*base::ParseAddrPort(at), base::seconds(2));
  ASSERT_TRUE(conn);
  (*conn)->SetReadDeadline(base::seconds(5));
  for (uint16_t id : {21, 22}) {
    auto q = Query(id, "rest.example");
    std::vector<uint8_t> framed{0, static_cast<uint8_t>(q.size())};
    framed.insert(framed.end(), q.begin(), q.end());
    ASSERT_TRUE((*conn)->Write(framed));
    uint8_t len[2];
    ASSERT_TRUE(platform::ReadFull(**conn, len));
    std::vector<uint8_t> a(static_cast<size_t>(len[0] << 8 | len[1]));
    ASSERT_TRUE(platform::ReadFull(**conn, a));
    EXPECT_EQ(a[1], id);
    EXPECT_EQ(a[3], 0x83);
  }
  f.answerer.Stop();
  EXPECT_EQ(f.answerer.Addr(), "");
  // Stop closed the open connection too.
  uint8_t one[1];
  EXPECT_FALSE((*conn)->Read(one).value_or(0) > 0);
  f.answerer.Drain();
}

// Holds a thread until opened.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void Open() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return open; });
  }
  struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.Open(); }
  };
};

// A burst of questions of every kind on one socket: each gets its own answer, and those the
// answerer decides itself do not wait for a forwarded one whose server is slow.
TEST(Answerer, BurstOverUdpAnswersEachAndForwardsAside) {
  Gate slow;
  Upstream up([&](const std::vector<uint8_t>& q) -> std::optional<std::vector<uint8_t>> {
    std::string name = ReadFirstQuestion(q)->name;
    if (name == "slow.example") slow.Wait();
    return AddressAnswer(q, {name == "safe.search.example" ? SafeV4 : std::vector<uint8_t>{10, 0, 0, 1}});
  });
  Gate::OpenAtEnd openAtEnd{slow};  // before the server's thread is joined
  Fixture f;
  f.servers = {up.Addr()};
  ASSERT_TRUE(f.answerer.Start("127.0.0.1:0"));
  auto to = *base::ParseAddrPort(f.answerer.Addr());
  auto sock = platform::BindUdp({base::Address::Loopback4(), 0});
  ASSERT_TRUE(sock);
  (*sock)->SetReadDeadline(base::seconds(5));

  std::vector<uint8_t> response = Query(5, "rest.example");
  response[2] |= 0x80;
  const std::vector<std::vector<uint8_t>> burst{
      Query(1, "slow.example"),
      Query(2, "rest.example"),
      Query(3, "other.example"),
      {0, 4, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
      response,
      Query(6, "search.example"),
      Query(7, "REST.example."),
  };
  for (const auto& q : burst) ASSERT_TRUE((*sock)->SendTo(q, to));

  // What each ID must get: its fourth byte, and the last answer record's address if any.
  struct Want {
    uint8_t fourth;
    std::vector<uint8_t> address;
  };
  const std::map<uint16_t, Want> decided{{2, {0x83, {}}}, {4, {0x81, {}}}, {7, {0x83, {}}}};
  const std::map<uint16_t, Want> forwarded{{1, {0x80, {10, 0, 0, 1}}}, {3, {0x80, {10, 0, 0, 1}}}, {6, {0x80, SafeV4}}};
  auto take = [&](const std::map<uint16_t, Want>& wants) {
    std::map<uint16_t, Want> left = wants;
    std::vector<uint8_t> buf(4096);
    while (!left.empty()) {
      auto got = (*sock)->ReceiveFrom(buf);
      ASSERT_TRUE(got) << "still waiting for " << left.size() << " answers";
      auto m = Read(std::span(buf).first(got->size));
      ASSERT_TRUE(m);
      auto want = left.find(m->header.id);
      ASSERT_NE(want, left.end()) << "unexpected answer " << m->header.id;
      EXPECT_EQ(buf[3], want->second.fourth) << m->header.id;
      if (!want->second.address.empty()) {
        ASSERT_FALSE(m->answers.empty()) << m->header.id;
        EXPECT_EQ(m->answers.back().data, want->second.address) << m->header.id;
      }
      left.erase(want);
    }
  };
  // The slow server holds the forwarded questions until the decided ones are in.
  take(decided);
  slow.Open();
  take(forwarded);
  f.answerer.Stop();
  f.answerer.Drain();
}

TEST(Answerer, StartFailsWhenThePortIsTaken) {
  auto holder = platform::BindUdp({base::Address::Loopback4(), 0});
  ASSERT_TRUE(holder);
  Fixture f;
  EXPECT_FALSE(f.answerer.Start((*holder)->LocalAddr().ToString()));
  EXPECT_EQ(f.answerer.Addr(), "");
  EXPECT_FALSE(f.answerer.Start("not an address"));
}

}  // namespace answerer_test
}  // namespace windows::names
