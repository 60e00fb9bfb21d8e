#include "platform/model/recycle_bin.h"

#include <gtest/gtest.h>

#include "platform/test_pc.h"

namespace platform::model {
namespace recycle_bin_test {

TEST(ModelRecycleBin, KeepsWhatItReceivesRestoresAndEmpties) {
  platform::testing::TestPc t;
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

}  // namespace recycle_bin_test
}  // namespace platform::model
