#include "platform/posix/crash_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "platform/posix/test_pc.h"

namespace platform::posix {
namespace crash_output_test {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process sends its crash output to the file, then crashes with the signal.
int crashChild(const StandInPc& pc, const std::string& file, int sig) {
  pid_t pid = ::fork();
  if (pid == 0) {
    PosixCrashOutput crash(pc);
    if (!crash.AppendTo(file)) ::_exit(3);
    ::raise(sig);
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(PosixCrashOutput, AFatalSignalIsReportedAtTheEndOfTheFileAndStillEndsTheProcess) {
  TestPc t;
  t.Write("C:\\ProgramData\\Corvane\\crash.txt", "earlier report\n");
  for (int sig : {SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(sig);
    int status = crashChild(t.Pc(), "C:\\ProgramData\\Corvane\\crash.txt", sig);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
  }
  std::string text = slurp(t.Host("C:\\ProgramData\\Corvane\\crash.txt"));
  EXPECT_TRUE(text.starts_with("earlier report\n")) << text;
  EXPECT_NE(text.find("fatal: signal " + std::to_string(SIGSEGV) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("fatal: signal " + std::to_string(SIGABRT) + "\n"), std::string::npos) << text;
}

TEST(PosixCrashOutput, MakesAMissingFileOwnerOnlyAndRefusesAFolderThatIsNotThere) {
  TestPc t;
  t.Folder("C:\\ProgramData\\Corvane");
  int status = crashChild(t.Pc(), "C:\\ProgramData\\Corvane\\crash.txt", SIGSEGV);
  ASSERT_TRUE(WIFSIGNALED(status));
  struct stat st {};
  ASSERT_EQ(::stat(t.Host("C:\\ProgramData\\Corvane\\crash.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  PosixCrashOutput crash(t.Pc());
  EXPECT_FALSE(crash.AppendTo("C:\\Nowhere\\crash.txt"));
}

}  // namespace crash_output_test
}  // namespace platform::posix
