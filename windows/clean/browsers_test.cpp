#include "windows/clean/browsers.h"

#include <gtest/gtest.h>

#include "platform/model/known_folders.h"
#include "platform/model/processes.h"
#include "platform/model/programs.h"
#include "platform/test_pc.h"

namespace windows::clean {
namespace browsers_test {

using platform::testing::TestPc;

struct Launch {
  std::string name;
  uint32_t session;
  bool closes = true;
};

// The PC's processes and system programs, this program running in session 1.
class Browsers : public ::testing::Test {
 protected:
  Browsers() : known(t.Pc(), t.Disk()), processes(t.Pc()), programs(t.Pc(), processes, t.Disk()) {
    t.Folder("C:\\Windows\\System32");
  }
  void launch(const std::vector<Launch>& launches) {
    for (const auto& l : launches) ASSERT_TRUE(processes.Launch(l.name, l.session, l.closes).has_value()) << l.name;
  }
  Machine machine() {
    Machine m;
    m.files = &t.Disk();
    m.known = &known;
    m.clock = &clock;
    m.processes = &processes;
    m.programs = &programs;
    return m;
  }
  std::vector<std::string> running() {
    std::vector<std::string> names;
    auto snapshot = processes.Snapshot();
    for (const auto& p : *snapshot) names.push_back(p.name);
    return names;
  }

  TestPc t;
  base::FakeClock clock;
  platform::model::ModelKnownFolders known;
  platform::model::ModelProcesses processes;
  platform::model::ModelPrograms programs;
};

TEST_F(Browsers, OnlyTheOwnSessionsBrowsersAreOpenEachOnce) {
  struct Case {
    std::vector<Launch> launches;
    std::vector<std::string> open;
  } cases[] = {
      {{{"chrome.exe", 1}, {"chrome.exe", 1}, {"msedge.exe", 2}}, {"chrome.exe"}},
      {{{"FireFox.EXE", 1}, {"notepad.exe", 1}, {"thunderbird.exe", 1}}, {"firefox.exe", "thunderbird.exe"}},
      {{{"opera.exe", 3}, {"explorer.exe", 1}}, {}},
  };
  for (const auto& c : cases) {
    TestPc fresh;
    platform::model::ModelProcesses ps(fresh.Pc());
    for (const auto& l : c.launches) ASSERT_TRUE(ps.Launch(l.name, l.session, l.closes).has_value());
    Machine m;
    m.processes = &ps;
    EXPECT_EQ(OpenBrowsers(m), c.open) << c.launches.size();
  }
}

TEST_F(Browsers, ClosingAsksPolitelyAndReportsTheBrowserThatStays) {
  launch({{"chrome.exe", 1}, {"chrome.exe", 1}, {"firefox.exe", 1, false}, {"msedge.exe", 2}});
  base::Time start = clock.Now();
  EXPECT_EQ(CloseBrowsers(machine()), std::vector<std::string>{"firefox.exe"});
  EXPECT_EQ(clock.Now() - start, base::seconds(10));

  std::vector<std::vector<std::string>> asked;
  for (const auto& call : programs.Calls()) {
    EXPECT_EQ(call.program, "C:\\Windows\\System32\\taskkill.exe");
    asked.push_back(call.args);
  }
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"/IM", "chrome.exe"}, {"/IM", "firefox.exe"}}));
  // The other user's browser was never asked.
  EXPECT_EQ(running(), (std::vector<std::string>{"corvane.exe", "firefox.exe", "msedge.exe"}));
}

TEST_F(Browsers, BrowsersThatCloseAreNotWaitedFor) {
  launch({{"brave.exe", 1}, {"vivaldi.exe", 1}});
  base::Time start = clock.Now();
  EXPECT_TRUE(CloseBrowsers(machine()).empty());
  EXPECT_EQ(clock.Now(), start);
  EXPECT_EQ(running(), std::vector<std::string>{"corvane.exe"});
}

}  // namespace browsers_test
}  // namespace windows::clean
