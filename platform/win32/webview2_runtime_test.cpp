#include "platform/win32/webview2_runtime.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/scratch_folder.h"

namespace webview2_runtime_test {

using platform::win32::FindRuntime;
using platform::win32::RuntimePlace;

#if defined(__x86_64__)
constexpr const char* kArchitecture = "x64";
#else
constexpr const char* kArchitecture = "x86";
#endif

// Two registrations of the test's own under HKCU, standing for the machine's and the user's,
// each with an Application folder in a scratch folder.
class Registrations {
 public:
  Registrations() : key_(L"Software\\CorvaneTest\\webview-" + std::to_wstring(GetCurrentProcessId())) { clear(); }
  ~Registrations() { clear(); }

  std::vector<RuntimePlace> Places() const { return {place("machine"), place("user")}; }
  void Register(const std::string& which, const std::string& version) const {
    std::wstring key = key_ + L"\\" + std::wstring(which.begin(), which.end());
    std::wstring value(version.begin(), version.end());
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"pv", REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  // The library of a version, as its installer lays it out.
  std::string Install(const std::string& which, const std::string& version) const {
    std::string library = which + "\\" + version + "\\EBWebView\\" + kArchitecture + "\\EmbeddedBrowserWebView.dll";
    folders_.Write(library, "MZ");
    return folders_.Path(library);
  }
  const platform::win32::testing::ScratchFolder& Folders() const { return folders_; }

 private:
  RuntimePlace place(const std::string& which) const {
    std::wstring key = key_ + L"\\" + std::wstring(which.begin(), which.end());
    return {HKEY_CURRENT_USER, 0, std::string(key.begin(), key.end()), folders_.Path(which)};
  }
  void clear() const { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

  std::wstring key_;
  platform::win32::testing::ScratchFolder folders_;
};

TEST(WebViewRuntime, TheFirstRegisteredVersionWithItsLibraryIsFound) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> registered;  // place, pv
    std::vector<std::pair<std::string, std::string>> installed;   // place, version folder
    std::optional<std::pair<std::string, std::string>> found;     // place, version
  } cases[] = {
      {"the machine's", {{"machine", "120.0.2210.91"}}, {{"machine", "120.0.2210.91"}}, {{"machine", "120.0.2210.91"}}},
      {"the user's alone", {{"user", "119.0.1.2"}}, {{"user", "119.0.1.2"}}, {{"user", "119.0.1.2"}}},
      {"the machine's before the user's",
       {{"machine", "120.0.0.1"}, {"user", "121.0.0.1"}},
       {{"machine", "120.0.0.1"}, {"user", "121.0.0.1"}},
       {{"machine", "120.0.0.1"}}},
      {"the user's when the machine's library is gone",
       {{"machine", "120.0.0.1"}, {"user", "121.0.0.1"}},
       {{"user", "121.0.0.1"}},
       {{"user", "121.0.0.1"}}},
      {"nothing registered", {}, {{"machine", "120.0.0.1"}}, std::nullopt},
      {"uninstalled", {{"machine", "0.0.0.0"}}, {{"machine", "0.0.0.0"}}, std::nullopt},
      {"registered without its library", {{"machine", "120.0.0.1"}}, {}, std::nullopt},
      {"another version's library", {{"machine", "120.0.0.2"}}, {{"machine", "120.0.0.1"}}, std::nullopt},
      {"a value that leaves the folder", {{"user", "..\\machine\\1"}}, {{"machine", "1"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Registrations r;
    for (const auto& [where, version] : c.registered) r.Register(where, version);
    std::string expected;
    for (const auto& [where, version] : c.installed) {
      std::string library = r.Install(where, version);
      if (c.found && c.found->first == where && c.found->second == version) expected = library;
    }
    auto found = FindRuntime(r.Places());
    if (!c.found) {
      ASSERT_FALSE(found) << c.name;
      EXPECT_TRUE(found.error().IsNotFound()) << c.name;
      continue;
    }
    ASSERT_TRUE(found) << c.name << ": " << found.error().What();
    EXPECT_EQ(found->version, c.found->second) << c.name;
    EXPECT_EQ(found->library, expected) << c.name;
  }
}

TEST(WebViewRuntime, ALibraryThatIsNoRuntimeIsNotLoaded) {
  Registrations r;
  r.Register("machine", "120.0.0.1");
  std::string library = r.Install("machine", "120.0.0.1");
  auto loaded = platform::win32::LoadRuntime({"120.0.0.1", library});
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().What().find(library), std::string::npos) << loaded.error().What();
}

}  // namespace webview2_runtime_test
