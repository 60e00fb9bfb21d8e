#include "platform/netstack/scoreboard.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::netstack {
namespace scoreboard_test {

using Blocks = std::vector<SackBlock>;

TEST(Scoreboard, KeepsReportedBlocksSortedAndMerged) {
  struct Case {
    const char* name;
    uint32_t una;
    Blocks reported;
    Blocks held;
    size_t news;  // how many of the reports told something new
  } cases[] = {
      {"one block", 1000, {{2000, 3000}}, {{2000, 3000}}, 1},
      {"out of order", 1000, {{5000, 6000}, {2000, 3000}}, {{2000, 3000}, {5000, 6000}}, 2},
      {"touching blocks merge", 1000, {{2000, 3000}, {3000, 4000}}, {{2000, 4000}}, 2},
      {"overlapping blocks merge", 1000, {{2000, 3500}, {3000, 4000}}, {{2000, 4000}}, 2},
      {"a block bridging two", 1000, {{2000, 3000}, {4000, 5000}, {2500, 4500}}, {{2000, 5000}}, 3},
      {"duplicate report tells nothing", 1000, {{2000, 3000}, {2000, 3000}, {2200, 2800}}, {{2000, 3000}}, 1},
      {"grown on both sides", 1000, {{2000, 3000}, {1500, 3500}}, {{1500, 3500}}, 2},
      {"empty block ignored", 1000, {{2000, 2000}}, {}, 0},
      {"reversed block ignored", 1000, {{3000, 2000}}, {}, 0},
      {"block at the acknowledged byte ignored", 1000, {{1000, 2000}}, {}, 0},
      {"block before the acknowledgement ignored", 1000, {{500, 900}}, {}, 0},
      {"block past what was sent ignored", 1000, {{9000, 10001}}, {}, 0},
      {"block ending at what was sent kept", 1000, {{9000, 10000}}, {{9000, 10000}}, 1},
      {"across the wrap", 0xfffffc00, {{0x100, 0x200}, {0xfffffe00, 0x100}}, {{0xfffffe00, 0x200}}, 2},
  };
  for (const auto& c : cases) {
    Scoreboard board;
    uint32_t nxt = c.una + 9000;
    size_t news = 0;
    for (const auto& b : c.reported) news += board.Add(b, c.una, nxt);
    EXPECT_EQ(board.Blocks(), c.held) << c.name;
    EXPECT_EQ(news, c.news) << c.name;
  }
}

TEST(Scoreboard, FindsTheHolesAndWhatLiesAboveThem) {
  Scoreboard board;
  uint32_t una = 0xfffff000, nxt = una + 10000;
  // Held: [+2000, +3000) and [+5000, +7000); the rest of what was sent is not.
  board.Add({una + 5000, una + 7000}, una, nxt);
  board.Add({una + 2000, una + 3000}, una, nxt);
  EXPECT_EQ(board.Unreported(una, nxt), (Blocks{{una, una + 2000}, {una + 3000, una + 5000}, {una + 7000, nxt}}));
  EXPECT_EQ(board.HighEnd(una), una + 7000);
  struct Case {
    uint32_t from;
    uint32_t bytes;
    size_t blocks;
  } cases[] = {
      {una, 3000, 2}, {una + 2500, 2500, 2}, {una + 3000, 2000, 1}, {una + 6000, 1000, 1}, {una + 7000, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(board.BytesFrom(c.from), c.bytes) << c.from - una;
    EXPECT_EQ(board.BlocksFrom(c.from), c.blocks) << c.from - una;
  }
}

TEST(Scoreboard, CumulativeAcknowledgementTrimsTheBlocks) {
  struct Case {
    const char* name;
    uint32_t newUna;
    Blocks held;
  } cases[] = {
      {"before every block", 1500, {{2000, 3000}, {4000, 5000}}},
      {"inside the first block", 2500, {{2500, 3000}, {4000, 5000}}},
      {"at the end of the first block", 3000, {{4000, 5000}}},
      {"past every block", 6000, {}},
  };
  for (const auto& c : cases) {
    Scoreboard board;
    board.Add({2000, 3000}, 1000, 9000);
    board.Add({4000, 5000}, 1000, 9000);
    board.Advance(c.newUna);
    EXPECT_EQ(board.Blocks(), c.held) << c.name;
  }
}

}  // namespace scoreboard_test
}  // namespace platform::netstack
