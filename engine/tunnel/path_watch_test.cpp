#include "engine/tunnel/path_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace engine::tunnel {
namespace path_watch_test {

const base::Time kStart = base::Time::FromUnix(1767614400);

base::Time at(int seconds) { return kStart + base::seconds(seconds); }

// One tick every 2 s from the start; the traffic grows as each case says. Returns the
// second of the first switch, or -1 when there was none within `ticks`.
struct Traffic {
  bool receiving = false;  // received bytes grow at every tick
  bool sending = true;     // sent bytes grow at every tick
  int handshakeAt = -1;    // second of the last handshake, -1: none
  bool onWeb = false;
  int wayFrom = 0;
};

int firstSwitch(const Traffic& t, int ticks = 60) {
  PathWatch watch{WebTimings{}};
  uint64_t rx = 0, tx = 0;
  for (int i = 1; i <= ticks; ++i) {
    if (t.receiving) rx += 100;
    if (t.sending) tx += 148;
    PathWatch::Look look;
    look.stats = {rx, tx, t.handshakeAt < 0 ? base::Time() : at(t.handshakeAt)};
    look.now = at(2 * i);
    look.wayFrom = at(t.wayFrom);
    look.onWeb = t.onWeb;
    if (watch.Step(look).switchWay) return 2 * i;
  }
  return -1;
}

TEST(PathWatch, SwitchesOnlyAfterAStallLongEnough) {
  struct Case {
    const char* name;
    Traffic traffic;
    int want;
  } cases[] = {
      // The stall mark is set at the first tick (2 s) that saw sending without receiving.
      {"UDP: 12 s of sending without an answer", {}, 14},
      {"web: 30 s", {.onWeb = true}, 32},
      {"a tunnel that keeps receiving never switches", {.receiving = true}, -1},
      {"a tunnel that sends nothing never switches", {.sending = false}, -1},
      {"a handshake younger than 190 s holds it", {.handshakeAt = 0}, 190},
      {"an old handshake does not", {.handshakeAt = -300}, 14},
      {"the least time on the way counts from when it was taken", {.wayFrom = 20}, 32},
  };
  for (const auto& c : cases) EXPECT_EQ(firstSwitch(c.traffic, 120), c.want) << c.name;
}

TEST(PathWatch, ReceivingClearsTheStallMark) {
  PathWatch watch{WebTimings{}};
  PathWatch::Look look;
  look.wayFrom = kStart;
  auto step = [&](int second, uint64_t rx, uint64_t tx) {
    look.now = at(second);
    look.stats = {rx, tx, {}};
    return watch.Step(look).switchWay;
  };
  EXPECT_FALSE(step(2, 0, 148));    // stalled since 2 s
  EXPECT_FALSE(step(12, 92, 296));  // an answer: the mark goes
  EXPECT_FALSE(step(14, 92, 444));  // stalled again, since 14 s
  EXPECT_FALSE(step(24, 92, 592));
  EXPECT_TRUE(step(26, 92, 740));
}

TEST(PathWatch, ReturnsToUdpCountAsStableAfterTwoMinutes) {
  struct Case {
    const char* name;
    int now;
    bool stalled;
    PathWatch::Verdict want;
  } cases[] = {
      {"back for 119 s, no stall", 119, false, {false, false, false}},
      {"back for 120 s", 120, false, {true, false, false}},
      {"back for 20 s and stalled again: unstable", 20, true, {false, true, true}},
      // A return that lasted is settled first and not held against the switch that follows.
      {"back for 130 s and stalled", 130, true, {true, false, true}},
  };
  for (const auto& c : cases) {
    PathWatch watch{WebTimings{}};
    PathWatch::Look look;
    look.wayFrom = kStart;
    look.cameBack = true;
    if (c.stalled) {
      look.now = at(c.now - 14);
      look.stats = {0, 148, {}};
      watch.Step(look);
    }
    look.now = at(c.now);
    look.stats = {0, c.stalled ? 296u : 0u, {}};
    PathWatch::Verdict v = watch.Step(look);
    EXPECT_EQ(v.stableReturn, c.want.stableReturn) << c.name;
    EXPECT_EQ(v.unstableReturn, c.want.unstableReturn) << c.name;
    EXPECT_EQ(v.switchWay, c.want.switchWay) << c.name;
  }
}

}  // namespace path_watch_test
}  // namespace engine::tunnel
