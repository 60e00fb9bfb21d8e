#include "platform/netstack/flight.h"
#include "platform/netstack/rack.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::netstack {
namespace flight_test {

using namespace std::chrono_literals;

const base::Time kT0 = base::Time::FromCivil(2026, 1, 5, 12, 0, 0);

// Offsets (from the first byte) of the segments in the network, oldest sending first.
std::vector<uint64_t> inNetwork(const Flight& f) {
  std::vector<uint64_t> at;
  f.ForOldestSent([&](const Flight::Record& r) {
    at.push_back(r.from);
    return true;
  });
  return at;
}

// The record keeps its bookkeeping across the wrap of the sequence space: sequence numbers are
// only ever compared as distances from the oldest unacknowledged byte.
TEST(Flight, KeepsTheNetworkAndTheLossesAcrossTheSequenceWrap) {
  for (uint32_t start : {1000u, 0xFFFFF000u, 0xFFFFFFFFu}) {
    Flight f;
    f.Start(start);
    for (int i = 0; i < 6; ++i) f.Sent(1000, kT0 + std::chrono::milliseconds(i));
    EXPECT_EQ(f.InNetwork(), 6000u) << start;
    std::vector<uint64_t> delivered;
    auto took = [&](const Flight::Record& r) { delivered.push_back(r.from); };
    // The peer holds the third and fourth segments; a block cutting into the fifth takes nothing of it.
    EXPECT_EQ(f.Sack({start + 2000, start + 4500}, took), 2) << start;
    EXPECT_EQ(delivered, (std::vector<uint64_t>{2000, 3000})) << start;
    EXPECT_EQ(f.SackedCount(), 2u) << start;
    EXPECT_EQ(f.Sack({start + 2000, start + 4000}, took), 0) << start << ": reported again";
    // The second is lost, then sent again: it leaves the network, then rejoins it as the newest sending.
    f.MarkLost(1000);
    ASSERT_NE(f.FirstLost(), nullptr) << start;
    EXPECT_EQ(f.FirstLost()->from, 1000u) << start;
    EXPECT_EQ(f.InNetwork(), 3000u) << start;
    f.Resent(start + 1000, kT0 + 10ms);
    EXPECT_FALSE(f.AnyLost()) << start;
    EXPECT_EQ(inNetwork(f), (std::vector<uint64_t>{0, 4000, 5000, 1000})) << start;
    // A cumulative acknowledgement part-way into the fifth segment: the first two are delivered
    // now, the reported two were delivered already, and the fifth stays, shorter.
    delivered.clear();
    f.Advance(start + 4500, took);
    EXPECT_EQ(delivered, (std::vector<uint64_t>{0, 1000})) << start;
    EXPECT_EQ(f.SackedCount(), 0u) << start;
    EXPECT_EQ(f.InNetwork(), 1500u) << start;
    EXPECT_EQ(inNetwork(f), (std::vector<uint64_t>{4500, 5000})) << start;
    EXPECT_EQ(f.SeqOf(f.Last()->from), start + 5000) << start;
    // A time-out takes everything not reported held for lost.
    f.MarkAllLost(false);
    EXPECT_EQ(f.InNetwork(), 0u) << start;
    ASSERT_NE(f.FirstLost(), nullptr) << start;
    EXPECT_EQ(f.SeqOf(f.FirstLost()->from), start + 4500) << start;
    f.Advance(start + 6000, took);
    EXPECT_TRUE(f.Empty()) << start;
    EXPECT_FALSE(f.AnyLost()) << start;
  }
}

// After a second time-out the reports are forgotten: what the peer said it held counts as lost too.
TEST(Flight, ForgettingTheReportsTakesHeldSegmentsForLost) {
  Flight f;
  f.Start(1);
  for (int i = 0; i < 3; ++i) f.Sent(100, kT0);
  f.Sack({101, 201}, [](const Flight::Record&) {});
  f.MarkAllLost(true);
  EXPECT_EQ(f.SackedCount(), 0u);
  int lost = 0;
  while (f.AnyLost()) {
    f.Resent(f.SeqOf(f.FirstLost()->from), kT0 + 1s);
    ++lost;
  }
  EXPECT_EQ(lost, 3);
  EXPECT_EQ(f.InNetwork(), 300u);
}

// The reordering window grows by a step for each round trip that brings duplicate reports, not for
// each report, and after 16 recoveries without one it is back to its least: a burst of needless
// resends (a time-out's, say) would otherwise hold every later loss detection back for good.
TEST(Rack, ReorderingWindowGrowsOnceARoundTripAndShrinksBack) {
  Flight f;
  f.Start(1);
  Rack rack;
  auto took = [&](const Flight::Record& r) { rack.Delivered(r, kT0 + 8ms); };
  for (int i = 0; i < 4; ++i) f.Sent(100, kT0);
  f.Advance(101, took);  // a round trip of 8 ms: the least window is a quarter of it
  auto window = [&] { return rack.Window(false, 0, 8ms, 200ms); };
  for (int i = 0; i < 3; ++i) rack.DuplicateReported(f.LatestSending());
  EXPECT_EQ(window(), 4ms) << "three reports of one round trip count once";
  f.Sent(100, kT0 + 8ms);
  f.Advance(201, took);
  rack.DuplicateReported(f.LatestSending());
  EXPECT_EQ(window(), 4ms) << "data sent before the last report was delivered: the same round trip";
  f.Sack({401, 501}, [&](const Flight::Record& r) { rack.Delivered(r, kT0 + 16ms); });
  rack.DuplicateReported(f.LatestSending());
  EXPECT_EQ(window(), 6ms) << "data sent after it was delivered: the next round trip";
  for (int i = 0; i < 15; ++i) rack.RecoveryEnded();
  EXPECT_EQ(window(), 6ms);
  rack.RecoveryEnded();
  EXPECT_EQ(window(), 2ms);
}

// A link that holds datagrams back for longer than the whole round trip (a fast path behind a radio
// that retries) brings a duplicate report in every round trip until the window covers the delay:
// it grows past the round trip, up to four of it, but never so far that the retransmission timer
// would fire before a hole at the front is found.
TEST(Rack, ReorderingWindowGrowsPastTheRoundTripButStaysShortOfTheTimer) {
  struct Case {
    const char* name;
    base::Duration srtt, timer;
    int reportedRounds;
    base::Duration window;
  } cases[] = {
      {"no report yet: a quarter of the round trip", 8ms, 200ms, 0, 2ms},
      {"held back three round trips: twelve quarters", 8ms, 200ms, 11, 24ms},
      {"at most four round trips", 8ms, 200ms, 40, 32ms},
      {"a long path: the round trip and the window take half the timer", 100ms, 500ms, 40, 200ms},
      {"a long path whose timer is near its round trip: one round trip", 600ms, 800ms, 40, 600ms},
      {"the least window where a quarter is below the timers' step", 2ms, 200ms, 0, 1ms},
  };
  for (const auto& c : cases) {
    Flight f;
    f.Start(1);
    Rack rack;
    base::Time now = kT0;
    // Each round a segment is sent and delivered a round trip later; then a duplicate is reported.
    for (int round = 0; round <= c.reportedRounds; ++round) {
      f.Sent(100, now);
      now += c.srtt;
      f.Advance(1 + 100 * uint32_t(round + 1), [&](const Flight::Record& r) { rack.Delivered(r, now); });
      if (round < c.reportedRounds) rack.DuplicateReported(f.LatestSending());
    }
    EXPECT_EQ(rack.Window(false, 0, c.srtt, c.timer), c.window) << c.name;
  }
}

}  // namespace flight_test
}  // namespace platform::netstack
