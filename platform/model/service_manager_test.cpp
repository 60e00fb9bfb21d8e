#include "platform/model/service_manager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "platform/posix/test_pc.h"

namespace platform::model {
namespace service_manager_test {

constexpr std::string_view kStub = "Stub";
constexpr int kStarts = 200;

// The service that the start tests run: this same test program with this one case, started by
// the manager. It reports as a service does, pending and then running at once, and stops on
// request (or after a minute without one, so that a failed test leaves nothing running).
TEST(ModelServiceStub, ServesUntilStopped) {
  if (!StartedByManager()) GTEST_SKIP() << "the service of the start tests: it runs only when the manager starts it";
  auto pc = StandInPc::FromEnvironment();
  ASSERT_TRUE(pc) << pc.error().What();
  ModelDispatcher dispatcher(*pc);
  auto ran = dispatcher.Run(kStub, [](ServiceSession& s) {
    s.Report(ServiceState::StartPending, false);
    s.Report(ServiceState::Running, true);
    for (;;) {
      auto c = s.NextControl(base::seconds(60));
      if (!c || *c == ServiceControl::Stop || *c == ServiceControl::Shutdown) break;
    }
    s.Report(ServiceState::StopPending, false);
    return ServiceExit{};
  });
  ASSERT_TRUE(ran) << ran.error().What();
}

// The stub as a program the manager can start with no arguments.
std::string stubProgram(const platform::posix::TestPc& pc) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string script = pc.Pc().Root() + "/stub-service.sh";
  // The test run's report file is the test's own, never the stub's.
  std::ofstream(script) << "#!/bin/sh\nunset GTEST_OUTPUT\nexec '" << self
                        << "' --gtest_filter=ModelServiceStub.ServesUntilStopped --gtest_brief=1\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

// Busy processes beside the starts, one per processor (three at most, on a shared machine):
// the manager and the service then lose the processor at any instant, as on a loaded machine.
class Load {
 public:
  explicit Load(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      pid_t pid = ::fork();
      if (pid == 0) {
        volatile uint64_t spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) busy_.push_back(pid);
    }
  }
  ~Load() {
    for (pid_t pid : busy_) ::kill(pid, SIGKILL);
    for (pid_t pid : busy_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> busy_;
};

// The PC's folder in CORVANE_PC for the services started meanwhile, as the tool sets it.
class PcVariable {
 public:
  explicit PcVariable(const std::string& root) { ::setenv("CORVANE_PC", root.c_str(), 1); }
  ~PcVariable() { ::unsetenv("CORVANE_PC"); }
};

// The manager writes the pending status before the service runs, and each side writes through
// a temporary file of its own: a service that reports running at once is never shown pending
// afterwards, so every start ends running and takes its stop.
TEST(ModelServiceManager, EveryStartUnderLoadEndsRunningAndTakesItsStop) {
  platform::posix::TestPc pc;
  PcVariable variable(pc.Pc().Root());
  ModelServiceManager manager(pc.Pc());
  ASSERT_TRUE(manager.Install(kStub, stubProgram(pc)));
  Load load(std::clamp(std::thread::hardware_concurrency(), 2u, 3u));
  int pending = 0;
  for (int i = 0; i < kStarts; ++i) {
    auto started = manager.Start(kStub, base::seconds(30));
    ASSERT_TRUE(started) << "start " << i << ": " << started.error().What();
    if (started->state != ServiceState::Running) {
      ++pending;
      ADD_FAILURE() << "start " << i << " ended " << StateName(started->state);
      (void)manager.Query(kStub);
    }
    auto stopped = manager.Stop(kStub, base::seconds(30));
    ASSERT_TRUE(stopped) << "the stop after start " << i << ": " << stopped.error().What();
    ASSERT_EQ(stopped->state, ServiceState::Stopped) << "start " << i;
    EXPECT_EQ(stopped->exit.code, 0u) << "start " << i;
  }
  EXPECT_EQ(pending, 0);
  // Every writer renamed its own temporary file: none is left behind.
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(pc.Pc().StatePath("services/Stub"))) {
    left.insert(e.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"output.txt", "program.txt", "status.json"}));
}

}  // namespace service_manager_test
}  // namespace platform::model
