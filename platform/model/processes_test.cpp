#include "platform/model/processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "platform/test_pc.h"

namespace platform::model {
namespace processes_test {

std::vector<uint32_t> pidsNamed(const ModelProcesses& p, std::string_view name) {
  std::vector<uint32_t> out;
  auto snapshot = p.Snapshot();
  for (const auto& e : *snapshot) {
    if (e.name == name) out.push_back(e.pid);
  }
  return out;
}

TEST(ModelProcesses, AskingToCloseEndsOnlyWillingProcessesOfTheNameInTheSession) {
  platform::testing::TestPc t;
  ModelProcesses procs(t.Pc());
  uint32_t a = *procs.Launch("chrome.exe", 1);
  uint32_t stubborn = *procs.Launch("chrome.exe", 1, false);
  uint32_t elsewhere = *procs.Launch("CHROME.EXE", 2);
  uint32_t edge = *procs.Launch("msedge.exe", 1);
  std::vector<uint32_t> pids = {procs.OwnPid(), a, stubborn, elsewhere, edge};
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(std::adjacent_find(pids.begin(), pids.end()), pids.end()) << "pids must be unique";

  EXPECT_EQ(*procs.SessionOf(elsewhere), 2u);
  EXPECT_EQ(*procs.SessionOf(procs.OwnPid()), 1u);

  auto asked = procs.AskToClose("Chrome.exe", 1);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(*asked, 2u);

  // A second instance over the same PC sees what the first one left.
  ModelProcesses again(t.Pc());
  EXPECT_EQ(pidsNamed(again, "chrome.exe"), std::vector<uint32_t>{stubborn});
  EXPECT_EQ(pidsNamed(again, "CHROME.EXE"), std::vector<uint32_t>{elsewhere});
  EXPECT_EQ(pidsNamed(again, "msedge.exe"), std::vector<uint32_t>{edge});
  auto gone = again.SessionOf(a);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().IsNotFound());

  EXPECT_EQ(*again.AskToClose("notepad.exe", 1), 0u);
  // Forced, the one that ignores requests ends too; the other session is still untouched.
  EXPECT_EQ(again.CloseNamed("chrome.exe", 1, true)->size(), 1u);
  EXPECT_TRUE(pidsNamed(again, "chrome.exe").empty());
  EXPECT_EQ(pidsNamed(again, "CHROME.EXE"), std::vector<uint32_t>{elsewhere});

  // Pids of ended processes are not handed out again.
  uint32_t next = *again.Launch("chrome.exe", 1);
  EXPECT_TRUE(std::find(pids.begin(), pids.end(), next) == pids.end());
  ASSERT_TRUE(again.End(next).has_value());
  EXPECT_TRUE(again.End(next).error().IsNotFound());
}

TEST(ModelProcesses, OwnProcessHasDefaultsUntilSetAndShowsInSnapshots) {
  platform::testing::TestPc t;
  ModelProcesses procs(t.Pc());
  EXPECT_EQ(*procs.OwnExecutable(), "C:\\Program Files\\Corvane\\corvane.exe");
  EXPECT_EQ(pidsNamed(procs, "corvane.exe"), std::vector<uint32_t>{procs.OwnPid()});

  ASSERT_TRUE(procs.SetOwn(3, "D:\\Apps\\Tool\\tool.exe").has_value());
  ModelProcesses again(t.Pc());
  EXPECT_EQ(*again.OwnExecutable(), "D:\\Apps\\Tool\\tool.exe");
  EXPECT_EQ(*again.SessionOf(again.OwnPid()), 3u);
  EXPECT_EQ(pidsNamed(again, "tool.exe"), std::vector<uint32_t>{again.OwnPid()});
  // The own process is never among those asked to close.
  EXPECT_EQ(*again.AskToClose("tool.exe", 3), 0u);

  EXPECT_FALSE(again.SetOwn(1, "tool.exe").has_value());
  EXPECT_FALSE(again.Launch("", 1).has_value());
  EXPECT_FALSE(again.Launch("C:\\x\\chrome.exe", 1).has_value());
}

TEST(ModelProcesses, ImagePathsAreAskedPerProcess) {
  platform::testing::TestPc t;
  ModelProcesses procs(t.Pc());
  uint32_t zoom = *procs.LaunchPath("C:\\Program Files\\Zoom\\bin\\Zoom.exe", 1);
  uint32_t protectedOne = *procs.Launch("csrss.exe", 0);
  EXPECT_EQ(*procs.ImagePath(zoom), "C:\\Program Files\\Zoom\\bin\\Zoom.exe");
  EXPECT_EQ(pidsNamed(procs, "Zoom.exe"), std::vector<uint32_t>{zoom});
  EXPECT_EQ(*procs.ImagePath(procs.OwnPid()), *procs.OwnExecutable());
  auto refused = procs.ImagePath(protectedOne);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().IsNotFound());
  EXPECT_TRUE(procs.ImagePath(9999).error().IsNotFound());
  EXPECT_FALSE(procs.LaunchPath("Zoom.exe", 1).has_value());
}

TEST(ModelProcesses, DetachedStartsAreRecordedAndTheJobMayForbidBreakingAway) {
  platform::testing::TestPc t;
  ModelProcesses procs(t.Pc());
  ASSERT_TRUE(procs.SetOwn(0, "C:\\Program Files\\Corvane\\corvane-svc.exe").has_value());
  const std::string setup = "C:\\ProgramData\\Corvane\\update\\corvane-setup.exe";
  EXPECT_TRUE(procs.StartDetached(setup, {"/silent"}, true).error().IsNotFound());
  t.Write(setup, "MZ");

  uint32_t first = *procs.StartDetached(setup, {"/silent"}, true);
  ASSERT_TRUE(procs.AllowBreakAway(false).has_value());
  EXPECT_FALSE(procs.StartDetached(setup, {"/silent"}, true).has_value());
  uint32_t second = *procs.StartDetached(setup, {"/silent"}, false);

  auto all = *ModelProcesses(t.Pc()).Details();
  std::vector<std::pair<uint32_t, bool>> started;
  for (const auto& p : all) {
    if (!p.detached) continue;
    EXPECT_EQ(p.path, setup);
    EXPECT_EQ(p.session, 0u);
    EXPECT_EQ(p.args, std::vector<std::string>{"/silent"});
    started.emplace_back(p.pid, p.brokeAway);
  }
  EXPECT_EQ(started, (std::vector<std::pair<uint32_t, bool>>{{first, true}, {second, false}}));
}

// Readers take no writer's lock, yet one that reads while another program starts processes
// sees each list whole: every start before it and none half written.
TEST(ModelProcesses, AReaderBesideAStarterSeesEveryListWhole) {
  platform::testing::TestPc t;
  ModelProcesses starter(t.Pc()), reader(t.Pc());
  constexpr size_t Starts = 40;
  std::atomic<size_t> started = 0;
  std::atomic<bool> failed = false;
  std::string launchError;  // written before `failed` is set, read after the starter ended
  std::jthread starting([&] {
    for (size_t i = 0; i < Starts && !failed; ++i) {
      if (auto launched = starter.Launch("tool" + std::to_string(i) + ".exe", 1, true); !launched) {
        launchError = launched.error().What();
        failed = true;
      }
      started = i + 1;
    }
  });
  size_t seen = 0;
  while (seen < Starts + 1 && !failed) {
    size_t before = started;
    auto snapshot = reader.Snapshot();
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().What();
    // The own process and every start that had ended before the read.
    ASSERT_GE(snapshot->size(), before + 1);
    ASSERT_GE(snapshot->size(), seen);
    seen = snapshot->size();
  }
  starting.join();
  EXPECT_FALSE(failed) << launchError;
}

}  // namespace processes_test
}  // namespace platform::model
