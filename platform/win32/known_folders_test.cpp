#include <gtest/gtest.h>
#include "base/windows_api.h"

#include "platform/win32/known_folders.h"
#include "platform/win32/wide.h"

namespace known_folders_test {

using platform::KnownFolder;
using platform::win32::Win32KnownFolders;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

bool isFolder(const std::string& path) {
  auto wide = platform::win32::Widen(path);
  DWORD a = wide ? GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Win32KnownFolders, EachIsAnExistingFolderWhereTheShellKeepsIt) {
  Win32KnownFolders folders;
  auto path = [&](KnownFolder id) { return folders.Path(id).value_or(""); };
  const KnownFolder all[] = {KnownFolder::Profile,  KnownFolder::Downloads,     KnownFolder::Documents,
                             KnownFolder::Pictures, KnownFolder::Videos,        KnownFolder::Music,
                             KnownFolder::Desktop,  KnownFolder::LocalAppData,  KnownFolder::RoamingAppData,
                             KnownFolder::Startup,  KnownFolder::CommonStartup, KnownFolder::Windows,
                             KnownFolder::System};
  for (KnownFolder id : all) {
    auto p = folders.Path(id);
    ASSERT_TRUE(p) << platform::KnownFolderName(id) << ": " << p.error().What();
    EXPECT_GT(p->size(), 3u) << *p;
    EXPECT_EQ(p->substr(1, 2), ":\\") << *p;
    EXPECT_TRUE(isFolder(*p)) << *p;
  }
  std::string profile = lower(path(KnownFolder::Profile));
  for (KnownFolder below : {KnownFolder::LocalAppData, KnownFolder::RoamingAppData, KnownFolder::Downloads}) {
    EXPECT_EQ(lower(path(below)).rfind(profile + "\\", 0), 0u) << path(below);
  }
  EXPECT_EQ(lower(path(KnownFolder::System)), lower(path(KnownFolder::Windows)) + "\\system32");
  EXPECT_EQ(lower(path(KnownFolder::Startup)).rfind(lower(path(KnownFolder::RoamingAppData)) + "\\", 0), 0u);
}

}  // namespace known_folders_test
