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

// A child forked after its parent asked about itself is itself to itself, not its parent.
TEST(ProcessOwner, AForkedChildIsItselfNotItsParent) {
  ProcessOwner parent = ProcessOwner::Self();
  ASSERT_TRUE(parent.Alive());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ProcessOwner me = ProcessOwner::Self();
    bool right = me.pid == static_cast<uint64_t>(getpid()) && me.started == ProcessOwner::Of(me.pid).started &&
                 me.Alive() && parent.Alive() && !(ProcessOwner{parent.pid, parent.started + 1}.Alive());
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ProcessOwner::Self().pid, parent.pid);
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
