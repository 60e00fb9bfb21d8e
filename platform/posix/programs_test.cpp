#include "platform/posix/programs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "platform/posix/test_pc.h"

namespace platform::posix {
namespace programs_test {

constexpr auto kWait = base::seconds(20);

// The runner's rules against real processes: small shell scripts on the stand-in PC.
class PosixProgramsTest : public ::testing::Test {
 protected:
  // A script at C:\Tools\<name> that runs the shell lines.
  std::string script(const std::string& name, const std::string& lines) {
    std::string win = "C:\\Tools\\" + name;
    t.Write(win, "#!/bin/sh\n" + lines + "\n");
    chmod(t.Host(win).c_str(), 0755);
    return win;
  }
  // The text of a file the script wrote, or empty.
  std::string read(const std::string& win) {
    std::ifstream in(t.Host(win));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Whether the process is gone (or only waits to be reaped): it runs no more.
  static bool ended(const std::string& pidText) {
    std::ifstream stat("/proc/" + std::to_string(std::stol(pidText)) + "/stat");
    std::string pid, name, state;
    if (!(stat >> pid >> name >> state)) return true;
    return state == "Z" || state == "X";
  }

  TestPc t;
  PosixPrograms programs{t.Pc()};
};

TEST_F(PosixProgramsTest, OutputAndExitCode) {
  struct Case {
    std::string name;
    std::string lines;
    std::vector<std::string> args;
    std::string output, error;  // error empty: none
  } cases[] = {
      {"output without standard error", "echo out; echo err >&2; echo more", {}, "out\nmore\n", ""},
      {"arguments passed one by one",
       R"(for a in "$@"; do echo "[$a]"; done)",
       {"a b", "", "\"c\""},
       "[a b]\n[]\n[\"c\"]\n",
       ""},
      {"a non-zero exit", "echo partial; exit 3", {}, "partial\n", "run.sh exited with code 3"},
      {"standard input is empty", "if read line; then echo \"read $line\"; else echo nothing; fi", {}, "nothing\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = programs.Run(script("Run.sh", c.lines), c.args, kWait, false);
    EXPECT_EQ(out.output, c.output);
    EXPECT_EQ(out.error ? out.error->What() : "", c.error);
  }
}

TEST_F(PosixProgramsTest, LowRunsBelowNormalPriority) {
  const int own = getpriority(PRIO_PROCESS, 0);
  std::string nice = script("nice.sh", "cut -d' ' -f19 /proc/$$/stat");
  EXPECT_EQ(programs.Run(nice, {}, kWait, false).output, std::to_string(own) + "\n");
  EXPECT_EQ(programs.Run(nice, {}, kWait, true).output, std::to_string(std::min(own + 10, 19)) + "\n");
}

TEST_F(PosixProgramsTest, TimeOutEndsTheProgramAndWhatItStarted) {
  std::string hang = script("hang.sh", "sleep 60 & echo $! > \"$1/child\"; echo $$ > \"$1/self\"; echo waiting; wait");
  auto out = programs.Run(hang, {t.Host("C:\\Tools")}, base::seconds(2), false);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->What(), "hang.sh timed out after 2s");
  EXPECT_EQ(out.output, "waiting\n");
  for (const char* who : {"self", "child"}) {
    std::string pid = read(std::string("C:\\Tools\\") + who);
    ASSERT_FALSE(pid.empty()) << who;
    // A killed process may take a moment to be taken down.
    for (int i = 0; i < 200 && !ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ended(pid)) << who;
  }
}

TEST_F(PosixProgramsTest, ProgramLeftRunningDoesNotHoldTheRun) {
  // The background job keeps the output pipes open; the run ends with the script itself.
  auto out = programs.Run(script("leave.sh", "sleep 60 & echo $! > \"$1/left\"; echo done"), {t.Host("C:\\Tools")},
                          kWait, false);
  EXPECT_FALSE(out.error) << out.error->What();
  EXPECT_EQ(out.output, "done\n");
  std::string pid = read("C:\\Tools\\left");
  if (!pid.empty()) kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
}

TEST_F(PosixProgramsTest, StartFailures) {
  t.Write("C:\\Tools\\plain.txt", "not a program");
  struct Case {
    std::string program;
    std::string start;
  } cases[] = {
      {"C:\\Tools\\missing.exe", "cannot start C:\\Tools\\missing.exe: "},
      {"C:\\Tools\\plain.txt", "cannot start C:\\Tools\\plain.txt: "},
      {"relative\\tool.exe", "cannot start relative\\tool.exe: "},
      {std::string("C:\\Tools\\a\0b", 12), "cannot start "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto run = programs.Run(c.program, {}, kWait, false);
    ASSERT_TRUE(run.error);
    EXPECT_TRUE(run.error->What().starts_with(c.start)) << run.error->What();
    auto start = programs.Start(c.program, "x");
    ASSERT_FALSE(start);
    EXPECT_TRUE(start.error().What().starts_with(c.start)) << start.error().What();
  }
}

TEST_F(PosixProgramsTest, StartLeavesTheProgramRunningWithItsCommandLine) {
  std::string tool = script("start.sh",
                            "sleep 0.2; echo \"$1\" > \"$(dirname \"$0\")/started.new\"; "
                            "mv \"$(dirname \"$0\")/started.new\" \"$(dirname \"$0\")/started\"");
  ASSERT_TRUE(programs.Start(tool, "start.sh /a \"b c\""));
  for (int i = 0; i < 500 && !t.Exists("C:\\Tools\\started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read("C:\\Tools\\started"), "start.sh /a \"b c\"\n");
}

}  // namespace programs_test
}  // namespace platform::posix
