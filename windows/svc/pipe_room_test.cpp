#include "windows/svc/pipe_room.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace windows::svc {
namespace pipe_room_test {

const platform::PipeClient A1{"S-1-5-21-1-1-1-1001", 1}, A2{"S-1-5-21-1-1-1-1001", 2}, A3{"S-1-5-21-1-1-1-1001", 3};
const platform::PipeClient B1{"S-1-5-21-1-1-1-1002", 1}, B2{"S-1-5-21-1-1-1-1002", 2}, C1{"S-1-5-21-1-1-1-1003", 7};
const platform::PipeClient Unknown{"", 0};

constexpr Doing W = Doing::Waiting, Q = Doing::Queued, H = Doing::Handling, Wr = Doing::Writing, S = Doing::Stalled;

struct Case {
  std::string name;
  std::vector<Held> open;
  platform::PipeClient newcomer;
  bool admit;
  std::optional<size_t> closing;
  bool soon = false;
};

// Four connections at most, one account three of them.
TEST(PipeRoom, TheNewcomerTakesThePlaceOfAClientThatHoldsMoreOrIsTurnedAway) {
  const ConnectionBound bound{4, 1};
  const Case cases[] = {
      {"below the bound and the share: served as it is", {{&A1, H}, {&A1, H}}, B1, true, {}},
      {"an account at its share: its other process takes the place of the oldest waiting one",
       {{&A1, H}, {&A1, W}, {&A1, W}},
       A2,
       true,
       1},
      {"an account at its share: a process never replaces its own", {{&A1, H}, {&A1, W}, {&A1, S}}, A1, false, {}},
      {"an account at its share: its stalled reply gives way to another of its processes",
       {{&A1, H}, {&A1, H}, {&A1, S}},
       A2,
       true,
       2},
      {"an account at its share with its own all busy is turned away, room or not",
       {{&A1, H}, {&A1, H}, {&A1, H}},
       A1,
       false,
       {}},
      {"another account still finds the room kept", {{&A1, H}, {&A1, H}, {&A1, H}}, B1, true, {}},
      {"full: the account that holds most gives way", {{&B1, W}, {&A1, H}, {&A1, W}, {&A1, W}}, C1, true, 2},
      {"full: a stalled reply goes before the oldest waiting one",
       {{&A1, W}, {&A1, S}, {&A1, W}, {&B1, W}},
       C1,
       true,
       1},
      {"full: a queued request goes before a waiting connection, after a stalled reply",
       {{&A1, W}, {&A1, Q}, {&B1, S}, {&B1, Q}},
       C1,
       true,
       2},
      {"full: a queued request goes before the oldest waiting one",
       {{&A1, W}, {&A1, W}, {&A1, Q}, {&B1, W}},
       C1,
       true,
       2},
      {"full: a stalled reply goes first even of a smaller holder",
       {{&A1, W}, {&A1, W}, {&A1, W}, {&B1, S}},
       C1,
       true,
       3},
      {"full: an even holder's other process takes the place of its own",
       {{&A1, W}, {&A1, W}, {&B1, H}, {&B1, W}},
       B2,
       true,
       3},
      {"full: never the place of one that holds no more than the newcomer",
       {{&A1, W}, {&A1, W}, {&B1, H}, {&B1, H}},
       B1,
       false,
       {}},
      {"full: a reply being written for a short while yet is left alone, for now",
       {{&A1, Wr}, {&A1, Wr}, {&A1, Wr}, {&B1, H}},
       C1,
       false,
       {},
       true},
      {"full: a reply being written of a client that holds no more is no hope",
       {{&A1, H}, {&A1, H}, {&B1, Wr}, {&B1, H}},
       A1,
       false,
       {},
       false},
      {"full: a request under way is never cut short", {{&A1, H}, {&A1, H}, {&A1, H}, {&B1, H}}, C1, false, {}},
      {"one account: the process that holds most gives way to another", {{&A2, W}, {&A1, W}, {&A1, W}}, A3, true, 1},
      {"one account: never a process that holds fewer than the newcomer's",
       {{&A1, W}, {&A2, H}, {&A2, H}},
       A2,
       false,
       {}},
      {"clients the system could not tell count as one",
       {{&Unknown, W}, {&Unknown, W}, {&Unknown, W}},
       Unknown,
       false,
       {}},
      {"...and give way to a client it could", {{&Unknown, W}, {&Unknown, W}, {&Unknown, W}, {&B1, H}}, C1, true, 0},
  };
  for (const auto& c : cases) {
    Room room = MakeRoom(c.open, c.newcomer, bound);
    EXPECT_EQ(room.admit, c.admit) << c.name;
    EXPECT_EQ(room.closing, c.closing) << c.name;
    EXPECT_EQ(room.soon, c.soon) << c.name;
  }
}

// The service's own bound: one account filling all it may leaves the rest to everyone else.
TEST(PipeRoom, OneAccountNeverHoldsTheWholeBound) {
  const ConnectionBound bound;
  std::vector<Held> open(bound.connections - bound.room, Held{&A1, Doing::Stalled});
  EXPECT_FALSE(MakeRoom(open, A1, bound).admit) << "its process has all the account may hold";
  Room more = MakeRoom(open, A2, bound);
  EXPECT_TRUE(more.admit);
  EXPECT_EQ(more.closing, 0u) << "its other process takes the place of the oldest";
  for (size_t i = 0; i < bound.room; ++i) {
    Room other = MakeRoom(open, B1, bound);
    ASSERT_TRUE(other.admit);
    EXPECT_FALSE(other.closing) << "room kept for another account";
    open.push_back({&B1, Doing::Handling});
  }
  Room full = MakeRoom(open, C1, bound);
  EXPECT_TRUE(full.admit);
  EXPECT_EQ(full.closing, 0u) << "the greedy account's stalled reply gives way";
}

}  // namespace pipe_room_test
}  // namespace windows::svc
