#include "windows/clean/save.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/posix/test_pc.h"

namespace windows::clean {
namespace save_owner_test {

mode_t modeOf(const std::string& host) {
  struct stat st {};
  return lstat(host.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The stand-in PC keeps an owner-only file's rights as its mode.
TEST(Save, WritesTheFolderAndTheFileOwnerOnly) {
  platform::posix::TestPc t;
  const std::string folder = "C:\\Users\\ann\\AppData\\Local\\Corvane\\clean";
  ASSERT_TRUE(SaveText(t.Disk(), folder, "x.json", "{}"));
  EXPECT_EQ(modeOf(t.Host(folder)), 0700u);
  EXPECT_EQ(modeOf(t.Host(folder + "\\x.json")), 0600u);
}

}  // namespace save_owner_test
}  // namespace windows::clean
