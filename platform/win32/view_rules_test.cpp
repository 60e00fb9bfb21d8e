#include "platform/win32/view_rules.h"

#include <gtest/gtest.h>

namespace view_rules_test {

using namespace platform::win32;

TEST(ViewRules, OnlyThePageItselfIsShown) {
  struct Case {
    const char* uri;
    bool page;
  } cases[] = {
      {"https://app/", true},
      {"https://app/#vpn", true},
      {"https://app/other", false},
      {"https://app/?q=1", false},
      {"https://app.example.com/", false},
      {"https://apps/", false},
      {"http://app/", false},
      {"file:///C:/Users/x/Downloads/a.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPageAddress(c.uri), c.page) << c.uri;
}

TEST(ViewRules, OnlyABlobThePageMadeIsDownloaded) {
  struct Case {
    const char* uri;
    bool ours;
  } cases[] = {
      {"blob:https://app/0f9e6a4c-1b2d-4e3f-8a9b-0c1d2e3f4a5b", true},
      {"blob:https://example.com/0f9e6a4c", false},
      {"blob:https://app.example.com/0f9e6a4c", false},
      {"https://app/report.csv", false},
      {"https://example.com/setup.exe", false},
      {"data:text/plain,hello", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPageBlob(c.uri), c.ours) << c.uri;
}

TEST(ViewRules, ADownloadKeepsOnlyItsNameInTheDownloadsFolder) {
  struct Case {
    const char* folder;
    const char* suggested;
    std::optional<std::string> target;
  } cases[] = {
      {"C:\\Users\\x\\Downloads", "C:\\Users\\x\\Downloads\\report.csv", "C:\\Users\\x\\Downloads\\report.csv"},
      {"D:\\Saved", "C:\\Users\\x\\Downloads\\report.csv", "D:\\Saved\\report.csv"},
      {"D:\\Saved", "report.csv", "D:\\Saved\\report.csv"},
      {"D:\\Saved", "C:\\Users\\x\\Downloads\\..", std::nullopt},
      {"D:\\Saved", "C:\\Users\\x\\Downloads\\a.txt:hidden", std::nullopt},
      {"D:\\Saved", "", std::nullopt},
      {"", "C:\\Users\\x\\Downloads\\report.csv", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadTarget(c.folder, c.suggested), c.target) << c.suggested;
}

}  // namespace view_rules_test
