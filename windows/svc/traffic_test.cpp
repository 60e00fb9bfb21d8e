#include "windows/svc/traffic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/model/event_trace.h"
#include "platform/posix/test_pc.h"

namespace windows::svc {
namespace traffic_test {

std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

const std::string v4Remote = bytes({93, 184, 216, 34});
const std::string v6Remote = bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
const std::string v6Loop = bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

// A network event: process number, byte count, destination, then a source and ports.
platform::TraceEvent net(uint16_t id, uint32_t pid, uint32_t size, const std::string& to) {
  platform::TraceEvent e;
  e.provider = *platform::ParseGuid(kNetworkProvider);
  e.id = id;
  e.data = le32(pid) + le32(size) + to + std::string(to.size(), '\x0a') + bytes({0x01, 0xbb, 0xc3, 0x50});
  return e;
}

// A process start whose image path lies after some other fields, in UTF-16.
platform::TraceEvent start(uint32_t pid, std::string_view path) {
  platform::TraceEvent e;
  e.provider = *platform::ParseGuid(kProcessProvider);
  e.id = 1;
  e.data = le32(pid) + std::string(8, '\x11') + le32(4) + le32(1) + le32(0);
  for (char c : path) e.data += std::string{c, '\0'};
  e.data += std::string(2, '\0') + le32(0);
  return e;
}

std::map<std::string, std::pair<uint64_t, uint64_t>> rows(const core::TrafficTake& take) {
  std::map<std::string, std::pair<uint64_t, uint64_t>> out;
  for (const auto& r : take.Rows) out[r.Path] = {r.Rx, r.Tx};
  return out;
}

const std::string zoom = "\\device\\harddiskvolume3\\apps\\zoom.exe";

TEST(TrafficCount, CountsSendsAndReceivesButNotLoopbackOrTheSystem) {
  struct Case {
    const char* what;
    platform::TraceEvent event;
    uint64_t rx, tx;
  } cases[] = {
      {"IPv4 stream send", net(10, 1200, 100, v4Remote), 0, 100},
      {"IPv4 datagram send", net(42, 1200, 7, v4Remote), 0, 7},
      {"IPv4 stream receive", net(11, 1200, 1500, v4Remote), 1500, 0},
      {"IPv4 datagram receive", net(43, 1200, 50, v4Remote), 50, 0},
      {"IPv6 stream send", net(26, 1200, 300, v6Remote), 0, 300},
      {"IPv6 datagram send", net(58, 1200, 9, v6Remote), 0, 9},
      {"IPv6 stream receive", net(27, 1200, 2000, v6Remote), 2000, 0},
      {"IPv6 datagram receive", net(59, 1200, 60, v6Remote), 60, 0},
      {"to 127.0.0.1", net(10, 1200, 100, bytes({127, 0, 0, 1})), 0, 0},
      {"to 127.8.9.10", net(11, 1200, 100, bytes({127, 8, 9, 10})), 0, 0},
      {"to ::1", net(27, 1200, 100, v6Loop), 0, 0},
      {"from the system", net(10, 4, 100, v4Remote), 0, 0},
      {"from the idle process", net(10, 0, 100, v4Remote), 0, 0},
      {"no bytes", net(10, 1200, 0, v4Remote), 0, 0},
      {"another event of the provider", net(12, 1200, 100, v4Remote), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrafficCount count([](uint32_t) { return std::string(); }, base::Time());
    count.Event(start(1200, "\\Device\\HarddiskVolume3\\Apps\\Zoom.exe"));
    count.Event(c.event);
    auto got = rows(count.Take(base::Time()));
    if (c.rx + c.tx == 0) {
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(got[zoom], std::make_pair(c.rx, c.tx));
    }
  }
}

TEST(TrafficCount, SkipsWhatCannotBeRead) {
  TrafficCount count([](uint32_t) { return zoom; }, base::Time());
  platform::TraceEvent shortOne = net(10, 1200, 100, v4Remote);
  shortOne.data.resize(15);
  platform::TraceEvent other = net(10, 1200, 100, v4Remote);
  other.provider = *platform::ParseGuid("{00000000-0000-0000-0000-000000000001}");
  count.Event(shortOne);
  count.Event(other);
  count.Event(start(1300, "no device path here at all"));
  EXPECT_TRUE(count.Take(base::Time()).Rows.empty());
}

TEST(TrafficCount, PathsComeFromStartsOrFromAskingOnceAndReusedNumbersAreSettled) {
  int asked = 0;
  std::map<uint32_t, std::string> running = {{1500, "\\device\\harddiskvolume3\\apps\\Chat.exe"}};
  base::Time now = base::Time::FromCivil(2026, 3, 2, 12, 0, 0);
  TrafficCount count(
      [&](uint32_t pid) {
        ++asked;
        auto it = running.find(pid);
        return it == running.end() ? std::string() : it->second;
      },
      now);
  const std::string game = "\\device\\harddiskvolume3\\games\\game.exe";
  const std::string chat = "\\device\\harddiskvolume3\\apps\\chat.exe";

  count.Event(start(1200, "\\DEVICE\\HarddiskVolume3\\Apps\\Zoom.exe"));
  count.Event(net(10, 1200, 100, v4Remote));
  count.Event(start(1201, "\\Device\\HarddiskVolume3\\Apps\\Zoom.exe"));  // a second zoom process
  count.Event(net(11, 1201, 40, v4Remote));
  // 1200 ends and Windows gives its number to a game.
  count.Event(start(1200, "\\Device\\HarddiskVolume3\\Games\\Game.exe"));
  count.Event(net(11, 1200, 5000, v4Remote));
  // A process whose start was missed: asked once; one that is gone: dropped.
  count.Event(net(10, 1500, 8, v4Remote));
  count.Event(net(10, 1500, 2, v4Remote));
  count.Event(net(10, 1600, 70, v4Remote));

  auto first = count.Take(now);
  EXPECT_EQ(rows(first), (std::map<std::string, std::pair<uint64_t, uint64_t>>{
                             {zoom, {40, 100}}, {game, {5000, 0}}, {chat, {0, 10}}}));
  EXPECT_FALSE(first.Error);
  EXPECT_EQ(asked, 2);  // 1500 once, 1600 once (and again only while it has no path)
  EXPECT_TRUE(count.Take(now).Rows.empty());

  // Within 300 seconds the paths stay; after that they are asked again.
  count.Event(net(10, 1500, 1, v4Remote));
  EXPECT_EQ(rows(count.Take(now + base::seconds(300))).at(chat), std::make_pair(uint64_t{0}, uint64_t{1}));
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(count.Take(now + base::seconds(301)).Rows.empty());
  count.Event(net(10, 1500, 1, v4Remote));
  EXPECT_EQ(asked, 3);
}

struct TrafficTest : ::testing::Test {
  platform::posix::TestPc pc;
  platform::model::ModelEventTracing tracing{pc.Pc()};
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  base::Result<std::unique_ptr<Traffic>> open() {
    return Traffic::Open(
        tracing, [](uint32_t) { return std::string(); }, clock);
  }
  size_t emit(const base::Result<platform::TraceEvent>& e) { return *tracing.Emit(*e); }
};

TEST_F(TrafficTest, CountsWhatTheTraceDeliversAndReportsTheReadersEndWithIt) {
  // A trace left running by an earlier run is taken over.
  ASSERT_TRUE(*tracing.Start(kTraceName, TraceProperties()));
  auto traffic = open();
  ASSERT_TRUE(traffic) << traffic.error().What();
  auto sessions = *tracing.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].providers.size(), 2u);
  EXPECT_EQ(sessions[0].consumers, 1u);

  EXPECT_EQ(emit(platform::model::KernelProcessStart(1200, 4, 1, "\\Device\\HarddiskVolume3\\Apps\\Zoom.exe")), 1u);
  EXPECT_EQ(emit(platform::model::KernelNetworkEvent({1200, 1000, false, false, "93.184.216.34"})), 1u);
  EXPECT_EQ(emit(platform::model::KernelNetworkEvent({1200, 30, true, true, "2001:db8::7"})), 1u);
  EXPECT_EQ(emit(platform::model::KernelNetworkEvent({1200, 500, true, false, "127.0.0.1"})), 1u);
  ASSERT_EQ(*tracing.Break(kTraceName, "the buffers were lost"), 1u);
  (*traffic)->Close();
  EXPECT_TRUE(tracing.Sessions()->empty());

  core::TrafficTake take = (*traffic)->Take();
  EXPECT_EQ(rows(take), (std::map<std::string, std::pair<uint64_t, uint64_t>>{{zoom, {1000, 30}}}));
  ASSERT_TRUE(take.Error);
  EXPECT_EQ(take.Error->What(), "the reports stopped (the buffers were lost)");
  take = (*traffic)->Take();
  EXPECT_TRUE(take.Rows.empty());
  EXPECT_TRUE(take.Error);
}

TEST_F(TrafficTest, StartFailuresSayWhatFailedAndLeaveNoTrace) {
  const platform::Guid network = *platform::ParseGuid(kNetworkProvider);
  const platform::Guid process = *platform::ParseGuid(kProcessProvider);
  struct Case {
    bool refuseStart;
    std::vector<platform::Guid> refused;
    std::string error;  // empty: it starts
  } cases[] = {
      {true, {}, "tracing could not start (access is denied)"},
      {false, {network}, "Windows' network reports could not be switched on (access is denied)"},
      {false, {process}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ASSERT_TRUE(tracing.Refuse(c.refuseStart, c.refused));
    auto traffic = open();
    if (c.error.empty()) {
      ASSERT_TRUE(traffic);
      EXPECT_EQ(tracing.Sessions()->at(0).providers.size(), 1u);
      (*traffic)->Close();
    } else {
      ASSERT_FALSE(traffic);
      EXPECT_EQ(traffic.error().What(), c.error);
      EXPECT_TRUE(traffic.error().IsAccessDenied()) << "the refusal is still one, for the core's sentence";
    }
    EXPECT_TRUE(tracing.Sessions()->empty());
  }
}

// The trace and its providers start, but its reports cannot be read: Open fails with why and
// leaves nothing running (nor a half-made reader to close).
TEST_F(TrafficTest, AReaderThatCannotOpenFailsTheStartAndLeavesNoTrace) {
  struct NoReader final : platform::EventTracing {
    platform::EventTracing& inner;
    explicit NoReader(platform::EventTracing& t) : inner(t) {}
    base::Result<std::optional<platform::TraceSession>> Start(std::string_view name, std::string_view p) override {
      return inner.Start(name, p);
    }
    base::Result<> Stop(std::string_view name) override { return inner.Stop(name); }
    base::Result<> Enable(platform::TraceSession s, const platform::Guid& g, uint8_t l, uint64_t k) override {
      return inner.Enable(s, g, l, k);
    }
    base::Result<std::unique_ptr<platform::TraceConsumer>> OpenRealTime(std::string_view,
                                                                        platform::TraceCallback) override {
      return base::Fail(base::AccessDenied("access is denied"));
    }
  } noReader(tracing);
  auto traffic = Traffic::Open(
      noReader, [](uint32_t) { return std::string(); }, clock);
  ASSERT_FALSE(traffic);
  EXPECT_EQ(traffic.error().What(), "the reports could not be read (access is denied)");
  EXPECT_TRUE(traffic.error().IsAccessDenied());
  EXPECT_TRUE(tracing.Sessions()->empty());
}

}  // namespace traffic_test
}  // namespace windows::svc
