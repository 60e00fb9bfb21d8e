#include "windows/names/udp_upstreams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "windows/names/message.h"
#include "windows/names/testing.h"

namespace windows::names {
namespace udp_upstreams_test {

using testing::AddressAnswer;
using testing::Query;
using testing::Upstream;

const std::vector<uint8_t> Honest{10, 0, 0, 1};

struct Fixture {
  std::shared_ptr<TaskCount> tasks = std::make_shared<TaskCount>();
  std::unique_ptr<UdpUpstreams> up = std::make_unique<UdpUpstreams>(std::make_shared<base::SystemClock>(), tasks);
  ~Fixture() {
    up->Stop();
    tasks->Wait();
  }
};

base::AddrPort at(const std::string& s) { return *base::ParseAddrPort(s); }

std::string closedPort() {
  auto s = platform::BindUdp({base::Address::Loopback4(), 0});
  return (*s)->LocalAddr().ToString();
}

// Linux hands the connected socket the port-unreachable at once; wine never delivers it, so
// there the closed port is passed only at the first server's time-out.
#ifdef _WIN32
constexpr std::chrono::seconds ClosedPortWithin{5};
#else
constexpr std::chrono::seconds ClosedPortWithin{1};
#endif

// The first server of each case misbehaves in one way; the honest second server's answer is
// the one handed back, with the asker's ID, and within the time it took (a closed port is
// passed at once, the others after the first server's time-out).
TEST(UdpUpstreams, OnlyTheServersOwnAnswerToTheQuestionCounts) {
  Upstream honest([](const std::vector<uint8_t>& q) { return AddressAnswer(q, {Honest}); });
  Upstream wrongId([](const std::vector<uint8_t>& q) {
    auto a = AddressAnswer(q, {{6, 6, 6, 6}});
    a[0] ^= 0xff;
    return a;
  });
  Upstream otherName([](const std::vector<uint8_t>& q) {
    auto a = AddressAnswer(Query(static_cast<uint16_t>(q[0] << 8 | q[1]), "other.example"), {{6, 6, 6, 6}});
    return a;
  });
  Upstream notAResponse([](const std::vector<uint8_t>& q) { return q; });
  struct Case {
    const char* what;
    std::string first;
    std::chrono::seconds within;
  };
  const Case cases[] = {
      {"honest first", honest.Addr(), std::chrono::seconds(1)},
      {"closed port", closedPort(), ClosedPortWithin},
      {"wrong ID", wrongId.Addr(), std::chrono::seconds(5)},
      {"another question", otherName.Addr(), std::chrono::seconds(5)},
      {"the query echoed", notAResponse.Addr(), std::chrono::seconds(5)},
  };
  for (const Case& c : cases) {
    Fixture f;
    auto started = std::chrono::steady_clock::now();
    auto got = f.up->AskAndWait(Query(0x4242, "name.example"), {at(c.first), at(honest.Addr())});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(got) << c.what;
    auto m = Read(*got);
    ASSERT_TRUE(m) << c.what;
    EXPECT_EQ(m->header.id, 0x4242) << c.what;
    EXPECT_EQ(m->questions.at(0).name, "name.example") << c.what;
    EXPECT_EQ(m->answers.back().data, Honest) << c.what;
    EXPECT_LT(took, c.within) << c.what;
  }
}

// The servers see IDs of our own, not the askers', and questions leave from a fresh port after
// a socket's share, and at once after a reply that matched nothing.
TEST(UdpUpstreams, IdsAreOurOwnAndPortsMoveOn) {
  std::mutex mu;
  std::vector<uint16_t> ids;
  std::vector<uint16_t> ports;
  bool stray = false;
  Upstream server(
      [&](const std::vector<uint8_t>& q) -> std::optional<std::vector<uint8_t>> {
        std::lock_guard lk(mu);
        auto a = AddressAnswer(q, {Honest});
        if (stray) {
          stray = false;
          a[0] ^= 0x55;
          return a;
        }
        return a;
      },
      [&](const std::vector<uint8_t>& q, const base::AddrPort& from) {
        std::lock_guard lk(mu);
        ids.push_back(static_cast<uint16_t>(q[0] << 8 | q[1]));
        ports.push_back(from.port);
      });
  Fixture f;
  for (int i = 0; i < UdpUpstreams::QuestionsPerSocket + 1; i++) {
    ASSERT_TRUE(f.up->AskAndWait(Query(7, "n.example"), {at(server.Addr())}));
  }
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(ports.size(), size_t{UdpUpstreams::QuestionsPerSocket} + 1);
    EXPECT_EQ(std::set<uint16_t>(ports.begin(), ports.end() - 1).size(), 1u) << "one socket carries its share";
    EXPECT_NE(ports.back(), ports.front()) << "then a fresh one takes over";
    EXPECT_GT(std::set<uint16_t>(ids.begin(), ids.end()).size(), ids.size() / 2) << "IDs drawn at random";
    stray = true;
  }
  // The stray reply is ignored (the question goes unanswered by this server) and retires the
  // socket: the next question leaves from another port.
  EXPECT_FALSE(f.up->AskAndWait(Query(8, "n.example"), {at(server.Addr())}));
  ASSERT_TRUE(f.up->AskAndWait(Query(9, "n.example"), {at(server.Addr())}));
  std::lock_guard lk(mu);
  EXPECT_NE(ports.back(), ports[ports.size() - 2]);
}

// Six servers that never answer would hold a question for 18 seconds: Stop ends every
// exchange at once, each without an answer, and every task ends with it.
TEST(UdpUpstreams, StopEndsEveryExchangeAtOnce) {
  std::vector<std::unique_ptr<Upstream>> silent;
  std::vector<base::AddrPort> servers;
  for (int i = 0; i < 6; i++) {
    silent.push_back(std::make_unique<Upstream>([](const std::vector<uint8_t>&) { return std::nullopt; }));
    servers.push_back(at(silent.back()->Addr()));
  }
  auto tasks = std::make_shared<TaskCount>();
  UdpUpstreams up(std::make_shared<base::SystemClock>(), tasks);
  std::mutex mu;
  int done = 0, answered = 0;
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(up.Ask(Query(static_cast<uint16_t>(i), "slow.example"), servers,
                       [&](std::span<const uint8_t>, std::optional<std::vector<uint8_t>> got) {
                         std::lock_guard lk(mu);
                         done++;
                         answered += got.has_value();
                       }));
  }
  while (silent[0]->Asked() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto started = std::chrono::steady_clock::now();
  up.Stop();
  tasks->Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(done, 20);
  EXPECT_EQ(answered, 0);
  EXPECT_FALSE(up.Ask(Query(1, "late.example"), servers, [](std::span<const uint8_t>, auto) { FAIL(); }));
  EXPECT_EQ(silent[1]->Asked(), 0) << "no exchange went on to the next server";
}

}  // namespace udp_upstreams_test
}  // namespace windows::names
