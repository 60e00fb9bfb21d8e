#include "windows/svc/pipe_turns.h"

#include <gtest/gtest.h>

#include <vector>

namespace windows::svc {
namespace pipe_turns_test {

const platform::PipeClient A1{"S-1-5-21-1-1-1-1001", 1}, A2{"S-1-5-21-1-1-1-1001", 2}, A3{"S-1-5-21-1-1-1-1001", 3};
const platform::PipeClient B1{"S-1-5-21-1-1-1-1002", 1};

TEST(PipeTurns, OneClientHasOnlyAFewRequestsHandledAndAnotherAccountGoesPastItsQueue) {
  Turns turns({.perAccount = 3, .perProcess = 2});
  EXPECT_TRUE(turns.TryTake(A1, Pace::Quick));
  EXPECT_TRUE(turns.TryTake(A1, Pace::Quick));
  EXPECT_FALSE(turns.TryTake(A1, Pace::Quick)) << "its process has its two";
  EXPECT_TRUE(turns.TryTake(A2, Pace::Quick));
  EXPECT_FALSE(turns.TryTake(A3, Pace::Quick)) << "its account has its three";
  EXPECT_TRUE(turns.TryTake(B1, Pace::Quick)) << "another account is not held up by them";

  Turns::Ticket greedy1 = turns.Queue(A1, Pace::Quick), greedy2 = turns.Queue(A1, Pace::Quick),
                other = turns.Queue(A3, Pace::Quick);
  EXPECT_FALSE(turns.Claim(greedy1));
  EXPECT_EQ(turns.Give(A1, Pace::Quick), std::vector{other}) << "a turn freed";
  EXPECT_TRUE(turns.Claim(other)) << "the process with none handled goes before the older requests";
  EXPECT_FALSE(turns.Claim(greedy1));
  EXPECT_TRUE(turns.Give(B1, Pace::Quick).empty()) << "another account's turn frees none of this account's";
  EXPECT_EQ(turns.Give(A2, Pace::Quick), std::vector{greedy1});
  EXPECT_TRUE(turns.Claim(greedy1)) << "then the oldest";
  EXPECT_FALSE(turns.Claim(greedy2));

  EXPECT_TRUE(turns.Forget(greedy2).empty());
  EXPECT_TRUE(turns.Give(A1, Pace::Quick).empty()) << "nothing queued any more";
}

TEST(PipeTurns, AForgottenRequestGivesBackTheTurnItWasGiven) {
  Turns turns({.perAccount = 1, .perProcess = 1});
  ASSERT_TRUE(turns.TryTake(A1, Pace::Quick));
  Turns::Ticket gone = turns.Queue(A2, Pace::Quick), next = turns.Queue(A3, Pace::Quick);
  EXPECT_EQ(turns.Give(A1, Pace::Quick), std::vector{gone});
  EXPECT_EQ(turns.Forget(gone), std::vector{next}) << "it had its turn, but its connection closed before it claimed it";
  EXPECT_TRUE(turns.Claim(next));
  EXPECT_FALSE(turns.TryTake(A1, Pace::Quick));
}

// Slow requests take their turns from a share of their own: an account's programs that keep
// many waiting leave the rest of its turns to its quick requests, and a slow request waits for a
// slow turn to free, not for any turn.
TEST(PipeTurns, SlowRequestsLeaveTheAccountsOtherTurnsToItsQuickOnes) {
  Turns turns({.perAccount = 8, .perProcess = 4, .slowPerAccount = 4, .slowPerProcess = 2});
  struct Take {
    platform::PipeClient client;
    Pace pace;
    bool taken;
    const char* why;
  };
  const Take takes[] = {
      {A1, Pace::Slow, true, ""},
      {A1, Pace::Slow, true, ""},
      {A1, Pace::Slow, false, "its process has its two slow turns"},
      {A1, Pace::Quick, true, "a quick one of the same process still has a turn"},
      {A2, Pace::Slow, true, ""},
      {A2, Pace::Slow, true, ""},
      {A3, Pace::Slow, false, "the account has its four slow turns"},
      {A3, Pace::Quick, true, "its quick requests still have theirs"},
      {A3, Pace::Quick, true, ""},
      {B1, Pace::Slow, true, "another account has slow turns of its own"},
  };
  for (const Take& t : takes) EXPECT_EQ(turns.TryTake(t.client, t.pace), t.taken) << t.client.process << " " << t.why;

  Turns::Ticket slow = turns.Queue(A3, Pace::Slow), quick = turns.Queue(A3, Pace::Quick);
  EXPECT_EQ(turns.Give(A1, Pace::Quick), std::vector{quick}) << "a quick turn freed: the slow request still waits";
  EXPECT_TRUE(turns.Claim(quick));
  EXPECT_FALSE(turns.Claim(slow));
  EXPECT_EQ(turns.Give(A2, Pace::Slow), std::vector{slow}) << "a slow turn freed";
  EXPECT_TRUE(turns.Claim(slow));
}

}  // namespace pipe_turns_test
}  // namespace windows::svc
