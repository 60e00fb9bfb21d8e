#include "platform/win32/processes.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"

#include "platform/win32/handle.h"
#include "platform/win32/test_child.h"
#include "platform/win32/wide.h"
#include "platform/winpath.h"

namespace processes_test {

using platform::win32::Handle;
using platform::win32::Widen;
using platform::win32::Win32Processes;
namespace winpath = platform::winpath;

std::string tempFile(const std::string& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  return platform::win32::Narrow(temp) + name + "-" + std::to_string(GetCurrentProcessId());
}

std::string readWhenThere(const std::string& file) {
  auto wide = *Widen(file);
  for (int i = 0; i < 3000 && GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
  Handle f(
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
  char buffer[4096];
  DWORD n = 0;
  if (!f || !ReadFile(f.Get(), buffer, sizeof buffer, &n, nullptr)) return {};
  return std::string(buffer, n);
}

TEST(Win32Processes, TheListHoldsThisProcessWithItsPathAndSession) {
  Win32Processes processes;
  const uint32_t own = processes.OwnPid();
  EXPECT_EQ(own, GetCurrentProcessId());
  auto list = processes.Snapshot();
  ASSERT_TRUE(list) << list.error().What();
  EXPECT_GT(list->size(), 1u);
  const std::string self = test_child::Self();
  auto entry = std::find_if(list->begin(), list->end(), [&](const auto& e) { return e.pid == own; });
  ASSERT_NE(entry, list->end());
  EXPECT_TRUE(winpath::EqualFold(entry->name, winpath::Base(self))) << entry->name;

  auto path = processes.ImagePath(own);
  ASSERT_TRUE(path) << path.error().What();
  EXPECT_TRUE(winpath::EqualFold(*path, self)) << *path;
  EXPECT_TRUE(winpath::EqualFold(*processes.OwnExecutable(), self));
  DWORD session = 99;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(processes.SessionOf(own).value_or(99), session);
}

TEST(Win32Processes, DetachedStartsRunWithTheirArgumentsAndAreNotFoundOnceGone) {
  Win32Processes processes;
  for (bool breakAway : {false, true}) {
    SCOPED_TRACE(breakAway ? "breaking away" : "in the job");
    std::string mark = tempFile(breakAway ? "corvane-away" : "corvane-detached");
    auto pid = processes.StartDetached(test_child::Self(), {"--as-child", "mark", mark, "/silent", "a b"}, breakAway);
    ASSERT_TRUE(pid) << pid.error().What();
    EXPECT_EQ(readWhenThere(mark), "/silent\na b\n");
    DeleteFileW(Widen(mark)->c_str());
    {
      Handle process(OpenProcess(SYNCHRONIZE, FALSE, *pid));
      if (process) WaitForSingleObject(process.Get(), 60000);
    }
    auto session = processes.SessionOf(*pid);
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().IsNotFound()) << session.error().What();
    auto path = processes.ImagePath(*pid);
    ASSERT_FALSE(path);
    EXPECT_TRUE(path.error().IsNotFound()) << path.error().What();
  }
}

TEST(Win32Processes, DetachedStartOfAMissingProgramFails) {
  Win32Processes processes;
  auto missing = processes.StartDetached(tempFile("corvane-missing") + ".exe", {}, false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound()) << missing.error().What();
  EXPECT_FALSE(processes.StartDetached("relative.exe", {}, false));
}

}  // namespace processes_test
