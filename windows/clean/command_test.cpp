#include "windows/clean/command.h"

#include <gtest/gtest.h>

#include "platform/fixed_environment.h"

namespace windows::clean {
namespace command_test {

TEST(SplitCommand, FindsTheProgramAndItsArguments) {
  struct Case {
    const char* line;
    const char* program;
    const char* args;
  };
  const Case cases[] = {
      {R"("C:\Program Files\Tool\tool.exe" /min --tray)", R"(C:\Program Files\Tool\tool.exe)", "/min --tray"},
      {R"(  "C:\a b\x.exe"   )", R"(C:\a b\x.exe)", ""},
      {R"("C:\a b\x.exe)", R"(C:\a b\x.exe)", ""},   // no closing quote
      {R"(""C:\a b\x.exe)", "", R"(C:\a b\x.exe)"},  // an empty quoted program
      {R"(C:\Program Files\Tool\Tool.EXE /S)", R"(C:\Program Files\Tool\Tool.EXE)", "/S"},
      {R"(C:\Program Files\Tool\setup.exe)", R"(C:\Program Files\Tool\setup.exe)", ""},
      {R"(C:\Tools\run.exe.bak -x)", R"(C:\Tools\run.exe)", ".bak -x"},  // right after the first ".exe"
      {"rundll32 shell32.dll,Control_RunDLL", "rundll32", "shell32.dll,Control_RunDLL"},
      {"rundll32", "rundll32", ""},
      {"notepad.com  C:\\notes.txt ", "notepad.com", "C:\\notes.txt"},
      {"C:\\Tools\\start.cmd", "C:\\Tools\\start.cmd", ""},
      {"  \t ", "", ""},
  };
  for (const auto& c : cases) {
    Command got = SplitCommand(c.line);
    EXPECT_EQ(got.program, c.program) << c.line;
    EXPECT_EQ(got.args, c.args) << c.line;
  }
}

TEST(UninstallCommand, TurnsAnMsiRepairIntoAnUninstall) {
  const std::string code = "{12345678-90AB-cdef-1234-567890ABCDEF}";
  struct Case {
    std::string text;
    std::string program;
    std::string args;
  };
  const Case cases[] = {
      {"MsiExec.exe /I" + code, "MsiExec.exe", "/X" + code},
      {"msiexec /i" + code + " /qn", "msiexec", "/X" + code},
      {R"(C:\Windows\System32\MSIEXEC.EXE /fa )" + code, R"(C:\Windows\System32\MSIEXEC.EXE)", "/X" + code},
      {R"("C:/Windows/System32/msiexec.exe" /I)" + code, "C:/Windows/System32/msiexec.exe", "/X" + code},
      // the first of two codes
      {"msiexec.exe /I{AAAAAAAA-0000-0000-0000-000000000000} {BBBBBBBB-0000-0000-0000-000000000000}", "msiexec.exe",
       "/X{AAAAAAAA-0000-0000-0000-000000000000}"},
      // no product code: the arguments stay
      {"msiexec.exe /I{1234}", "msiexec.exe", "/I{1234}"},
      {"msiexec.exe /I{12345678-90AB-CDEF-1234-567890ABCDEG}", "msiexec.exe",
       "/I{12345678-90AB-CDEF-1234-567890ABCDEG}"},
      {"msiexec.exe /I{12345678-90AB-CDEF-1234-567890ABCDEF", "msiexec.exe", "/I{12345678-90AB-CDEF-1234-567890ABCDEF"},
      // not msiexec: a code in the arguments changes nothing
      {R"(C:\Tools\notmsiexec.exe /I)" + code, R"(C:\Tools\notmsiexec.exe)", "/I" + code},
      {R"("C:\Program Files\App\uninst.exe" /S)", R"(C:\Program Files\App\uninst.exe)", "/S"},
  };
  for (const auto& c : cases) {
    Command got = UninstallCommand(c.text);
    EXPECT_EQ(got.program, c.program) << c.text;
    EXPECT_EQ(got.args, c.args) << c.text;
  }
}

TEST(InstallDate, TakesOnlyEightDigits) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"20240131", "2024-01-31"},
      {" 20231205\t", "2023-12-05"},
      {"2024013", ""},
      {"202401311", ""},
      {"2024-01-31", ""},
      {"2024O131", ""},
      {"", ""},
      {"１２３４５６７８", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(InstallDate(c.text), c.want) << c.text;
}

TEST(ExpandEnvironment, ReplacesKnownNamesAndKeepsTheRest) {
  platform::FixedEnvironment env;
  env.values = {{"ProgramFiles", R"(C:\Program Files)"}, {"SystemRoot", R"(C:\Windows)"}, {"X", "%SystemRoot%"}};
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {R"(%ProgramFiles%\Tool\uninst.exe)", R"(C:\Program Files\Tool\uninst.exe)"},
      {R"(%SystemRoot%\a;%ProgramFiles%\b)", R"(C:\Windows\a;C:\Program Files\b)"},
      {R"(%Missing%\uninst.exe)", R"(%Missing%\uninst.exe)"},
      {R"(%Missing%%SystemRoot%)", R"(%Missing%C:\Windows)"},
      {"100% sure", "100% sure"},
      {"%%", "%%"},
      {"%X%", "%SystemRoot%"},  // one pass only: a value is not expanded again
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandEnvironment(env, c.text), c.want) << c.text;
}

}  // namespace command_test
}  // namespace windows::clean
