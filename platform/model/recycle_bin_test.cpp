#include "platform/model/recycle_bin.h"

#include <gtest/gtest.h>

#include "platform/posix/test_pc.h"

namespace platform::model {
namespace recycle_bin_test {

TEST(ModelRecycleBin, KeepsWhatItReceivesRestoresAndEmpties) {
  posix::TestPc t;
  base::FakeClock clock;
  t.Write("C:\\Users\\Sample\\Downloads\\a.zip", 100);
  t.Write("C:\\Users\\Sample\\Downloads\\old\\b.bin", 20);
  t.Write("C:\\Users\\Sample\\Downloads\\old\\c.bin", 3);
  t.Link("C:\\Users\\Sample\\Downloads\\old\\link", "C:\\Users\\Sample\\Downloads\\a.zip");

  ModelRecycleBin bin(t.Pc(), clock);
  ASSERT_TRUE(bin.Recycle("C:\\Users\\Sample\\Downloads\\a.zip").has_value());
  ASSERT_TRUE(bin.Recycle("c:\\users\\sample\\downloads\\OLD").has_value());
  EXPECT_FALSE(t.Exists("C:\\Users\\Sample\\Downloads\\a.zip"));
  EXPECT_FALSE(bin.Recycle("C:\\Users\\Sample\\Downloads\\a.zip").has_value());  // gone already

  // Another instance reads the same state.
  ModelRecycleBin again(t.Pc(), clock);
  auto size = again.Size();
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->items, 2);
  EXPECT_EQ(size->bytes, 123);
  auto items = again.Items();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].original, "C:\\Users\\Sample\\Downloads\\a.zip");
  EXPECT_EQ((*items)[0].deleted, clock.Now());

  // Restoring fails while something else has the name, then succeeds.
  t.Write("C:\\Users\\Sample\\Downloads\\a.zip", 1);
  EXPECT_FALSE(again.Restore((*items)[0].id).has_value());
  std::filesystem::remove(t.Host("C:\\Users\\Sample\\Downloads\\a.zip"));
  ASSERT_TRUE(again.Restore((*items)[0].id).has_value());
  EXPECT_EQ(t.Disk().Info("C:\\Users\\Sample\\Downloads\\a.zip")->size, 100);
  EXPECT_EQ(again.Size()->items, 1);

  ASSERT_TRUE(again.Empty().has_value());
  EXPECT_EQ(again.Size()->items, 0);
  EXPECT_FALSE(t.Exists("C:\\Users\\Sample\\Downloads\\old"));
  EXPECT_FALSE(again.Restore("1").has_value());
  EXPECT_FALSE(again.Restore("../..").has_value());
}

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
  bool can = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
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

}  // namespace recycle_bin_test
}  // namespace platform::model
