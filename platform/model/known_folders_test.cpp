#include "platform/model/known_folders.h"

#include <gtest/gtest.h>

#include "platform/test_pc.h"

namespace platform::model {
namespace known_folders_test {

TEST(ModelKnownFolders, FollowTheProfileAndFailWhenMissing) {
  platform::testing::TestPc t;
  ModelKnownFolders known(t.Pc(), t.Disk());
  EXPECT_FALSE(known.Path(KnownFolder::Downloads).has_value());  // not made yet
  t.Folder("C:\\Users\\Sample\\Downloads");
  EXPECT_EQ(*known.Path(KnownFolder::Downloads), "C:\\Users\\Sample\\Downloads");

  ASSERT_TRUE(known.Set(KnownFolder::Profile, "C:\\Users\\ann").has_value());
  t.Folder("C:\\Users\\ann\\Pictures");
  t.Folder("D:\\Dl");
  ASSERT_TRUE(known.Set(KnownFolder::Downloads, "D:\\Dl\\").has_value());
  ModelKnownFolders again(t.Pc(), t.Disk());
  EXPECT_EQ(*again.Path(KnownFolder::Pictures), "C:\\Users\\ann\\Pictures");
  EXPECT_EQ(*again.Path(KnownFolder::Downloads), "D:\\Dl");
  EXPECT_EQ(*again.Configured(KnownFolder::LocalAppData), "C:\\Users\\ann\\AppData\\Local");

  ASSERT_TRUE(again.Set(KnownFolder::Pictures, "").has_value());
  EXPECT_FALSE(again.Path(KnownFolder::Pictures).has_value());
}

}  // namespace known_folders_test
}  // namespace platform::model
