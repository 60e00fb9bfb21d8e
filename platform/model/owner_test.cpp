#include "platform/model/owner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform::model {
namespace owner_test {

// A child that waits to be killed, and its owner as taken while it runs.
struct Child {
  pid_t pid = fork();
  Child() {
    if (pid == 0) {
      pause();
      _exit(0);
    }
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(ProcessOwner, ThisProcessRunsUnderItsOwnStartOnly) {
  ProcessOwner me = ProcessOwner::Self();
  ASSERT_NE(me.started, 0u);
  EXPECT_TRUE(me.Alive());
  EXPECT_EQ(ProcessOwner::Of(me.pid).started, me.started);
  EXPECT_FALSE((ProcessOwner{me.pid, me.started + 1}.Alive()));
  EXPECT_FALSE((ProcessOwner{me.pid, 0}.Alive()));
}

// An ended child counts as ended from its exit on, before its parent collects it.
TEST(ProcessOwner, AChildRunsUntilItEndsNotUntilItIsCollected) {
  Child child;
  ASSERT_GT(child.pid, 0);
  ProcessOwner owner = ProcessOwner::Of(static_cast<uint64_t>(child.pid));
  ASSERT_NE(owner.started, 0u);
  EXPECT_TRUE(owner.Alive());
  EXPECT_TRUE(ProcessRuns(owner.pid));
  EXPECT_FALSE((ProcessOwner{owner.pid, owner.started + 1}.Alive()));

  kill(child.pid, SIGKILL);
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(owner.Alive());
  EXPECT_FALSE(ProcessRuns(owner.pid));
  EXPECT_EQ(ProcessOwner::Of(owner.pid).started, 0u);
}

}  // namespace owner_test
}  // namespace platform::model
