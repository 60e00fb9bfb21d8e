#include "platform/win32/crash_output.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <cstdlib>

#include "platform/win32/handle.h"
#include "platform/win32/scratch_folder.h"

namespace crash_output_test {

using platform::win32::Handle;
using platform::win32::Win32CrashOutput;
using platform::win32::testing::ScratchFolder;

// The child's side: started with the crash file and the way to crash named in the
// environment, it sends its crash output there and crashes.
constexpr char kFileVariable[] = "CORVANE_TEST_CRASH_FILE";
constexpr char kHowVariable[] = "CORVANE_TEST_CRASH_HOW";

// Runs this program as a child that crashes as told; its exit code.
DWORD crashChild(const std::string& file, const char* how) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=WinCrashChild.*";
  SetEnvironmentVariableA(kFileVariable, file.c_str());
  SetEnvironmentVariableA(kHowVariable, how);
  // The child's standard output and error go nowhere: what the system prints after the
  // crash record (wine's debugger, for one) stays out of this program's output.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle nowhere(
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = nowhere.Get();
  start.hStdError = nowhere.Get();
  PROCESS_INFORMATION child{};
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child);
  SetEnvironmentVariableA(kFileVariable, nullptr);
  SetEnvironmentVariableA(kHowVariable, nullptr);
  if (!started) return 0xFFFFFFFF;
  Handle process(child.hProcess), thread(child.hThread);
  WaitForSingleObject(process.Get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.Get(), &code);
  return code;
}

TEST(Win32CrashOutput, AFaultAndAnAbortAreReportedAtTheEndOfTheFile) {
  ScratchFolder s;
  s.Write("Corvane\\crash.txt", "earlier report\n");
  EXPECT_EQ(crashChild(s.Path("Corvane\\crash.txt"), "fault"), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(crashChild(s.Path("Corvane\\crash.txt"), "abort"), 3u);
  std::string text = s.Read("Corvane\\crash.txt");
  EXPECT_TRUE(text.starts_with("earlier report\n")) << text;
  EXPECT_NE(text.find("fatal: exception 0xc0000005 at 0x"), std::string::npos) << text;
  EXPECT_NE(text.find(", writing 0x10\n"), std::string::npos) << text;
  EXPECT_NE(text.find("platform_win32_test.exe+0x"), std::string::npos) << text;
  EXPECT_NE(text.find("fatal: abort\n"), std::string::npos) << text;
  EXPECT_LT(text.find("0xc0000005"), text.find("fatal: abort"));  // appended in turn
}

TEST(Win32CrashOutput, MakesAMissingFileAndRefusesAFolderThatIsNotThere) {
  ScratchFolder s;
  s.MakeFolders("Corvane");
  EXPECT_EQ(crashChild(s.Path("Corvane\\crash.txt"), "fault"), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_NE(s.Read("Corvane\\crash.txt").find("fatal: exception"), std::string::npos);
  Win32CrashOutput crash;
  EXPECT_TRUE(crash.AppendTo(s.Path("Nowhere\\crash.txt")).error().IsNotFound());
  EXPECT_TRUE(crash.AppendTo(s.Path("Corvane")).error().IsWrongType());
}

TEST(WinCrashChild, CrashesAsTold) {
  const char* file = std::getenv(kFileVariable);
  const char* how = std::getenv(kHowVariable);
  if (file == nullptr || how == nullptr) GTEST_SKIP() << "run by Win32CrashOutput's cases";
  // No error box and no debugger: the system's handling ends the process at once.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  Win32CrashOutput crash;
  ASSERT_TRUE(crash.AppendTo(file));
  if (std::string(how) == "abort") std::abort();
  *reinterpret_cast<volatile int*>(static_cast<uintptr_t>(0x10)) = 1;
}

}  // namespace crash_output_test
