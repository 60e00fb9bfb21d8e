#include "platform/model/wg_driver.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/posix/test_pc.h"

namespace platform::model {
namespace wg_driver_test {

TEST(ModelWgDriver, AnAdapterGoesWithItsObjectOrItsProcess) {
  posix::TestPc pc;
  base::FakeClock clock;
  ModelWgDriver mine(pc.Pc(), clock);
  Guid id;
  id.bytes[0] = 7;
  {
    auto a = mine.CreateAdapter("Corvane", "Corvane", id);
    ASSERT_TRUE(a);
    EXPECT_EQ(mine.State()->adapters.size(), 1u);
    EXPECT_FALSE(mine.CreateAdapter("Corvane", "Corvane", id));
  }
  EXPECT_TRUE(mine.State()->adapters.empty());

  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  ModelWgDriver theirs(pc.Pc(), clock, ProcessOwner::Of(static_cast<uint64_t>(child)));
  auto held = theirs.CreateAdapter("Corvane", "Corvane", id);
  ASSERT_TRUE(held);
  uint64_t luid = (*held)->Luid();
  ModelIpConfig ip(pc.Pc());
  EXPECT_TRUE(ip.SetAddresses(luid, {*ParsePrefix("10.8.0.2/32")}));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(mine.State()->adapters.empty());
  EXPECT_TRUE(ip.SetAddresses(luid, {}).error().IsNotFound());
  EXPECT_EQ((*held)->SetUp(true).error().What(), "wireguard: the adapter was removed");
}

TEST(ModelWgDriver, AMissingLibraryFailsToLoad) {
  posix::TestPc pc;
  base::FakeClock clock;
  ModelWgDriver d(pc.Pc(), clock);
  EXPECT_TRUE(d.Load());
  ASSERT_TRUE(d.SetMissing(true));
  EXPECT_EQ(d.Load().error().What(), "wireguard.dll: The specified module could not be found.");
  EXPECT_FALSE(d.SetNamespace("../etc"));
}

}  // namespace wg_driver_test
}  // namespace platform::model
