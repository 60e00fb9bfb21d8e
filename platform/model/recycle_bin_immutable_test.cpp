#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/model/recycle_bin.h"
#include "platform/posix/test_pc.h"

// The case that needs the immutable flag, which only Linux has, to keep a stored item from going.
namespace platform::model {
namespace recycle_bin_immutable_test {

TEST(ModelRecycleBin, EmptyThatCannotFinishFailsAndKeepsTheItem) {
  posix::TestPc t;
  base::FakeClock clock;
  t.Write("C:\\f", 7);
  ModelRecycleBin bin(t.Pc(), clock);
  ASSERT_TRUE(bin.Recycle("C:\\f").has_value());
  auto items = bin.Items();
  std::string stored = t.Pc().StatePath("shell/recycle-bin/" + (*items)[0].id + "/item");
  std::string rel = stored.substr(t.Pc().Root().size() + 1);
  // Shape the stored file through a drive-less host path: mark it immutable.
  int fd = open(stored.c_str(), O_RDONLY);
  int flags = 0;
  bool can = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
             (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (!can) {
    if (fd >= 0) close(fd);
    GTEST_SKIP() << "no immutable flag here";
  }
  EXPECT_FALSE(bin.Empty().has_value());
  EXPECT_EQ(bin.Size()->items, 1);
  flags &= ~FS_IMMUTABLE_FL;
  ioctl(fd, FS_IOC_SETFLAGS, &flags);
  close(fd);
  EXPECT_TRUE(bin.Empty().has_value());
}

}  // namespace recycle_bin_immutable_test
}  // namespace platform::model
