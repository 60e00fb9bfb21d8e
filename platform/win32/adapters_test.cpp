#include <gtest/gtest.h>

#include "platform/win32/adapters.h"

namespace adapters_test {

using platform::AdapterList;
using platform::win32::Win32Adapters;

TEST(Win32Adapters, ATooSmallBufferSaysWhatItNeedsAndThatSizeFits) {
  Win32Adapters adapters;
  auto small = adapters.List(16);
  ASSERT_TRUE(small) << small.error().What();
  if (small->fits) GTEST_SKIP() << "this PC has no adapters at all";
  EXPECT_TRUE(small->adapters.empty());
  EXPECT_GT(small->needed, 16u);
  auto zero = adapters.List(0);
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->fits);
  auto full = adapters.List(small->needed);
  ASSERT_TRUE(full) << full.error().What();
  // The list may have grown in between; then it asks again, as callers do.
  if (!full->fits) full = adapters.List(full->needed + 4096);
  ASSERT_TRUE(full && full->fits);
  EXPECT_FALSE(full->adapters.empty());
}

TEST(Win32Adapters, EachAdapterHasItsNameAndItsNameServersAreAddresses) {
  Win32Adapters adapters;
  auto list = adapters.List(64 * 1024);
  ASSERT_TRUE(list) << list.error().What();
  ASSERT_TRUE(list->fits) << list->needed;
  ASSERT_FALSE(list->adapters.empty()) << "wine shows at least the host's own adapters";
  bool loopbackOrUp = false;
  for (const auto& a : list->adapters) {
    EXPECT_FALSE(a.name.empty());
    for (const auto& server : a.nameServers) EXPECT_TRUE(server.Valid()) << a.name;
    loopbackOrUp = loopbackOrUp || a.loopback || a.up;
  }
  EXPECT_TRUE(loopbackOrUp);
}

}  // namespace adapters_test
