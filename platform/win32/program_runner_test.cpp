#include "platform/win32/program_runner.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <sstream>

#include "platform/win32/handle.h"
#include "platform/win32/test_child.h"
#include "platform/win32/wide.h"
#include "platform/winpath.h"

namespace program_runner_test {

using platform::win32::Handle;
using platform::win32::Win32Programs;

constexpr auto kWait = base::seconds(60);

std::vector<std::string> role(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "--as-child");
  return rest;
}

std::string selfName() { return platform::winpath::Lower(platform::winpath::Base(test_child::Self())); }

// Whether the process has ended: it cannot be opened any more, or its end is seen within a
// minute (the system takes an ended process down in its own time).
bool ended(uint32_t pid) {
  Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return true;
  if (WaitForSingleObject(process.Get(), 60000) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  return GetExitCodeProcess(process.Get(), &code) && code != STILL_ACTIVE;
}

void endProcess(uint32_t pid) {
  Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  if (process) TerminateProcess(process.Get(), 1);
}

TEST(Win32Programs, OutputErrorsAndExitCode) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string output, errors, error;  // error empty: none
    std::optional<int> exitCode;
  } cases[] = {
      {"standard error apart", {"streams", "0"}, "out\nmore\n", "err\n", "", 0},
      {"a non-zero exit", {"streams", "3"}, "out\nmore\n", "err\n", selfName() + " exited with code 3", 3},
      {"arguments one by one",
       {"args", "a b", "", "\"c\"", "d\\", "e\\\"f", "\xc3\xa6"},
       "[a b]\n[]\n[\"c\"]\n[d\\]\n[e\\\"f]\n[\xc3\xa6]\n",
       "",
       "",
       0},
      {"standard input is empty", {"stdin"}, "nothing\n", "", "", 0},
  };
  Win32Programs programs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = programs.Run(test_child::Self(), role(c.args), kWait, false);
    EXPECT_EQ(out.output, c.output);
    EXPECT_EQ(out.errors, c.errors);
    EXPECT_EQ(out.error ? out.error->What() : "", c.error);
    EXPECT_EQ(out.exitCode, c.exitCode);
  }
}

TEST(Win32Programs, TheSystemsOwnToolsReadTheirArgumentsAsGiven) {
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  std::string cmd = platform::win32::Narrow(system) + "\\CMD.EXE";
  Win32Programs programs;
  auto out = programs.Run(cmd, {"/c", "echo one& exit 3"}, kWait, true);
  EXPECT_EQ(out.output, "one\r\n");
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->What(), "cmd.exe exited with code 3");
  EXPECT_EQ(out.exitCode, 3);
}

TEST(Win32Programs, LowRunsBelowNormalPriority) {
  Win32Programs programs;
  EXPECT_EQ(programs.Run(test_child::Self(), role({"priority"}), kWait, false).output,
            std::to_string(NORMAL_PRIORITY_CLASS) + "\n");
  EXPECT_EQ(programs.Run(test_child::Self(), role({"priority"}), kWait, true).output,
            std::to_string(BELOW_NORMAL_PRIORITY_CLASS) + "\n");
}

TEST(Win32Programs, TimeOutEndsTheProgramAndWhatItStarted) {
  Win32Programs programs;
  auto out = programs.Run(test_child::Self(), role({"tree"}), base::seconds(5), false);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->What(), selfName() + " timed out after 5s");
  EXPECT_TRUE(out.error->IsTimeout());
  EXPECT_FALSE(out.exitCode);
  std::istringstream pids(out.output);
  uint32_t self = 0, child = 0;
  ASSERT_TRUE(pids >> self >> child) << out.output;
  EXPECT_TRUE(ended(self));
  EXPECT_TRUE(ended(child));
}

TEST(Win32Programs, ProgramLeftRunningDoesNotHoldTheRun) {
  Win32Programs programs;
  auto out = programs.Run(test_child::Self(), role({"leave"}), kWait, false);
  EXPECT_FALSE(out.error) << out.error->What();
  std::istringstream pid(out.output);
  uint32_t child = 0;
  ASSERT_TRUE(pid >> child) << out.output;
  // It was left running, not ended with the run.
  Handle process(OpenProcess(SYNCHRONIZE, FALSE, child));
  ASSERT_TRUE(process);
  EXPECT_EQ(WaitForSingleObject(process.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  endProcess(child);
}

class Win32ProgramsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = platform::win32::Narrow(temp) + "corvane-runner-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(platform::win32::Widen(folder_)->c_str(), nullptr);
  }
  void TearDown() override {
    for (const auto& f : made_) DeleteFileW(platform::win32::Widen(f)->c_str());
    RemoveDirectoryW(platform::win32::Widen(folder_)->c_str());
  }
  std::string path(const std::string& name) {
    made_.push_back(folder_ + "\\" + name);
    return made_.back();
  }
  void write(const std::string& file, const std::string& text) {
    Handle f(CreateFileW(platform::win32::Widen(file)->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD n = 0;
    WriteFile(f.Get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  }
  // The file's text once it appears (the started program writes it whole, by a rename).
  std::string await(const std::string& file) {
    auto wide = *platform::win32::Widen(file);
    for (int i = 0; i < 3000 && GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    Handle f(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    char buffer[4096];
    DWORD n = 0;
    if (!f || !ReadFile(f.Get(), buffer, sizeof buffer, &n, nullptr)) return {};
    return std::string(buffer, n);
  }

  std::string folder_;
  std::vector<std::string> made_;
};

TEST_F(Win32ProgramsFiles, StartFailures) {
  std::string text = path("plain.exe");
  write(text, "not a program");
  struct Case {
    std::string program;
    std::string start;
  } cases[] = {
      {folder_ + "\\missing.exe", "cannot start " + folder_ + "\\missing.exe: "},
      {text, "cannot start " + text + ": "},
      {"relative\\tool.exe", "cannot start relative\\tool.exe: "},
      {std::string("C:\\Tools\\a\0b", 12), "cannot start "},
  };
  Win32Programs programs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto run = programs.Run(c.program, {}, kWait, false);
    ASSERT_TRUE(run.error);
    EXPECT_TRUE(run.error->What().starts_with(c.start)) << run.error->What();
    EXPECT_FALSE(run.exitCode);
    auto start = programs.Start(c.program, "x");
    ASSERT_FALSE(start);
    EXPECT_TRUE(start.error().What().starts_with(c.start)) << start.error().What();
  }
  EXPECT_TRUE(programs.Run(folder_ + "\\missing.exe", {}, kWait, false).error->IsNotFound());
}

TEST_F(Win32ProgramsFiles, StartPassesTheCommandLineAsWritten) {
  std::string mark = path("started.txt");
  Win32Programs programs;
  ASSERT_TRUE(programs.Start(test_child::Self(), "child --as-child mark \"" + mark + "\" /a \"b c\""));
  EXPECT_EQ(await(mark), "/a\nb c\n");
}

}  // namespace program_runner_test
