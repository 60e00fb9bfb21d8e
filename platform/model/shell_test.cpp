#include "platform/model/shell.h"

#include <gtest/gtest.h>

#include "platform/test_pc.h"

namespace platform::model {
namespace shell_test {

TEST(ModelShell, OpensLinksExistingPathsAndSystemProgramsOnly) {
  platform::testing::TestPc t;
  t.Write("C:\\Windows\\System32\\UserAccountControlSettings.exe", "MZ");
  t.Write("C:\\Windows\\explorer.exe", "MZ");
  t.Write("C:\\Users\\Sample\\Documents\\report.pdf", "%PDF");
  t.Folder("C:\\Users\\Sample\\Downloads");
  ModelShell shell(t.Pc(), t.Disk());

  struct row {
    std::string target;
    bool opens;
  } rows[] = {
      {"ms-settings:storagepolicies", true},
      {"windowsdefender://threat", true},
      {"https://example.com/help", true},
      {"unknown-scheme:x", false},
      {"C:\\Users\\Sample\\Documents\\report.pdf", true},
      {"C:/Users/Sample/Documents/report.pdf", true},
      {"C:\\Users\\Sample\\Downloads", true},
      {"C:\\Users\\Sample\\Documents\\missing.pdf", false},
      {"UserAccountControlSettings.exe", true},
      {"UserAccountControlSettings", true},
      {"explorer.exe", true},
      {"notepad.exe", false},
      {"Documents\\report.pdf", false},
      {"", false},
      {std::string("ms-settings:x\0y", 15), false},
  };
  std::vector<Opened> want;
  for (const auto& r : rows) {
    auto got = shell.Open(r.target, "/a");
    EXPECT_EQ(got.has_value(), r.opens) << r.target;
    if (got) {
      want.push_back({r.target, "/a"});
    } else {
      EXPECT_EQ(got.error().What(), "shell: cannot open " + r.target);
    }
  }
  ASSERT_TRUE(shell.Open("ms-settings:startupapps", "").has_value());
  want.push_back({"ms-settings:startupapps", ""});
  EXPECT_EQ(ModelShell(t.Pc(), t.Disk()).Opened(), want);
}

}  // namespace shell_test
}  // namespace platform::model
