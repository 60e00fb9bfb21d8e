#include "windows/svc/pipe_turns.h"

#include <gtest/gtest.h>

#include <vector>

namespace windows::svc {
namespace pipe_turns_test {

const platform::PipeClient A1{"S-1-5-21-1-1-1-1001", 1}, A2{"S-1-5-21-1-1-1-1001", 2}, A3{"S-1-5-21-1-1-1-1001", 3};
const platform::PipeClient B1{"S-1-5-21-1-1-1-1002", 1};

TEST(PipeTurns, OneClientHasOnlyAFewRequestsHandledAndAnotherAccountGoesPastItsQueue) {
  Turns turns({.perAccount = 3, .perProcess = 2});
  EXPECT_TRUE(turns.TryTake(A1));
  EXPECT_TRUE(turns.TryTake(A1));
  EXPECT_FALSE(turns.TryTake(A1)) << "its process has its two";
  EXPECT_TRUE(turns.TryTake(A2));
  EXPECT_FALSE(turns.TryTake(A3)) << "its account has its three";
  EXPECT_TRUE(turns.TryTake(B1)) << "another account is not held up by them";

  Turns::Ticket greedy1 = turns.Queue(A1), greedy2 = turns.Queue(A1), other = turns.Queue(A3);
  EXPECT_FALSE(turns.Claim(greedy1));
  EXPECT_EQ(turns.Give(A1), std::vector{other}) << "a turn freed";
  EXPECT_TRUE(turns.Claim(other)) << "the process with none handled goes before the older requests";
  EXPECT_FALSE(turns.Claim(greedy1));
  EXPECT_TRUE(turns.Give(B1).empty()) << "another account's turn frees none of this account's";
  EXPECT_EQ(turns.Give(A2), std::vector{greedy1});
  EXPECT_TRUE(turns.Claim(greedy1)) << "then the oldest";
  EXPECT_FALSE(turns.Claim(greedy2));

  EXPECT_TRUE(turns.Forget(greedy2).empty());
  EXPECT_TRUE(turns.Give(A1).empty()) << "nothing queued any more";
}

TEST(PipeTurns, AForgottenRequestGivesBackTheTurnItWasGiven) {
  Turns turns({.perAccount = 1, .perProcess = 1});
  ASSERT_TRUE(turns.TryTake(A1));
  Turns::Ticket gone = turns.Queue(A2), next = turns.Queue(A3);
  EXPECT_EQ(turns.Give(A1), std::vector{gone});
  EXPECT_EQ(turns.Forget(gone), std::vector{next}) << "it had its turn, but its connection closed before it claimed it";
  EXPECT_TRUE(turns.Claim(next));
  EXPECT_FALSE(turns.TryTake(A1));
}

}  // namespace pipe_turns_test
}  // namespace windows::svc
