#include "platform/win32/launcher.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"

#include "platform/win32/handle.h"
#include "platform/win32/shell.h"
#include "platform/win32/test_child.h"
#include "platform/win32/wide.h"
#include "platform/winpath.h"

namespace launcher_test {

using platform::win32::Handle;
using platform::win32::Widen;
using platform::win32::Win32Launcher;
using platform::win32::Win32Shell;

// A file the started child writes, removed at the end.
class Started : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    mark_ = platform::win32::Narrow(temp) + "corvane-launched-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override { DeleteFileW(Widen(mark_)->c_str()); }
  // What the child wrote, once it is there.
  std::string marked() {
    auto wide = *Widen(mark_);
    for (int i = 0; i < 3000 && GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    Handle f(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                         nullptr));
    char buffer[4096];
    DWORD n = 0;
    if (!f || !ReadFile(f.Get(), buffer, sizeof buffer, &n, nullptr)) return {};
    return std::string(buffer, n);
  }
  std::vector<std::string> markArgs() { return {"--as-child", "mark", mark_, "release", "a b", ""}; }

  std::string mark_;
};

// Wine answers to a name of its own in ntdll; Windows has none.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

TEST(Win32Launcher, OwnFolderIsTheExecutablesFolder) {
  Win32Launcher launcher;
  auto folder = launcher.OwnFolder();
  ASSERT_TRUE(folder) << folder.error().What();
  EXPECT_TRUE(platform::winpath::EqualFold(*folder, platform::winpath::Dir(test_child::Self()))) << *folder;
}

TEST_F(Started, StartOwnPassesEachArgument) {
  Win32Launcher launcher;
  ASSERT_TRUE(launcher.StartOwn(markArgs()));
  EXPECT_EQ(marked(), "release\na b\n\n");
}

TEST_F(Started, StartElevatedPassesEachArgument) {
  // On Windows the system asks the user first; wine has nobody to ask.
  if (!underWine()) GTEST_SKIP() << "the elevation prompt waits for a person";
  Win32Launcher launcher;
  auto started = launcher.StartElevated(test_child::Self(), markArgs());
  ASSERT_TRUE(started) << started.error().What();
  EXPECT_EQ(marked(), "release\na b\n\n");
}

TEST_F(Started, ShellOpensAProgramWithItsArguments) {
  Win32Shell shell;
  ASSERT_TRUE(shell.Open(test_child::Self(), "--as-child mark \"" + mark_ + "\" settings"));
  EXPECT_EQ(marked(), "settings\n");
}

TEST(Win32Launcher, MissingProgramsFail) {
  const std::string missing = platform::winpath::Dir(test_child::Self()) + "\\missing-corvane-tool.exe";
  Win32Launcher launcher;
  auto elevated = launcher.StartElevated(missing, {"release"});
  ASSERT_FALSE(elevated);
  EXPECT_TRUE(elevated.error().What().starts_with("launcher: start " + missing + " as administrator: "))
      << elevated.error().What();
  EXPECT_FALSE(launcher.StartElevated("relative.exe", {}));
  Win32Shell shell;
  auto opened = shell.Open(missing, "");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().What().starts_with("shell: cannot open " + missing + ": ")) << opened.error().What();
}

}  // namespace launcher_test
