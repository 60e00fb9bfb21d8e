#include "windows/desk/tray.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "windows/core/pipe_records.h"
#include "windows/desk/front.h"
#include "windows/desk/test_service.h"

namespace windows::desk {
namespace tray_test {

TEST(Put, TextIsCutToItsField) {
  struct Case {
    std::string text;
    size_t field;
    std::string put;
  };
  const std::string euro = "\u20ac";       // one unit, three bytes
  const std::string smile = "\U0001F600";  // two units, four bytes
  const Case cases[] = {
      {"Corvane", 128, "Corvane"},
      {std::string(300, 'a'), 256, std::string(255, 'a')},
      {std::string(255, 'a'), 256, std::string(255, 'a')},
      {std::string(70, 'b'), 64, std::string(63, 'b')},
      {std::string(254, 'a') + euro + "z", 256, std::string(254, 'a') + euro},
      {std::string(254, 'a') + smile, 256, std::string(254, 'a')},  // never half a character
      {std::string(253, 'a') + smile + "z", 256, std::string(253, 'a') + smile},
      {"", 256, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Put(c.text, c.field), c.put) << c.text.size();
}

std::string stateReply(int64_t seq, bool welcome = false) {
  core::Reply r;
  r.OK = true;
  r.State.emplace();
  r.State->Seq = seq;
  r.State->Welcome = welcome;
  return base::json::Encode(r);
}

std::string noticesReply(std::vector<core::Notice> notices) {
  core::Reply r;
  r.OK = true;
  r.Notices = base::List<core::Notice>(std::move(notices));
  return base::json::Encode(r);
}

TEST(NoticePoller, FollowsTheStateThenTheNoticesAfterIt) {
  testing::TestService service;
  std::vector<std::string> replies = {R"({"ok":false})", stateReply(0),
                                      noticesReply({{1, "one"}, {2, "two"}, {3, "three"}}), noticesReply({})};
  size_t next = 0;
  service.Start(
      [&](std::string_view) -> base::Result<std::string> { return replies[std::min(next++, replies.size() - 1)]; });
  base::FakeClock clock;
  base::Time start = clock.Now();
  auto queue = std::make_shared<NoticeQueue>();
  std::vector<base::Duration> shownAt;
  NoticePoller poller(service.Pipes(), clock, queue, [&] { shownAt.push_back(clock.Now() - start); });

  poller.Pass();  // a reply without a state changes nothing
  EXPECT_EQ(poller.Last(), -1);
  poller.Pass();
  EXPECT_EQ(poller.Last(), 0);
  poller.Pass();
  EXPECT_EQ(poller.Last(), 3);
  poller.Pass();
  EXPECT_EQ(poller.Last(), 3);

  EXPECT_EQ(service.Lines(), (std::vector<std::string>{R"({"op":"state"})", R"({"op":"state"})", R"({"op":"notices"})",
                                                       R"({"op":"notices","after":3})"}));
  // after 0 is left out of the request, as every empty field is; the service reads it as 0
  EXPECT_EQ(shownAt, (std::vector<base::Duration>{base::seconds(0), base::seconds(4), base::seconds(8)}));
  EXPECT_EQ(queue->Take(), "one");
  EXPECT_EQ(queue->Take(), "two");
  EXPECT_EQ(queue->Take(), "three");
  EXPECT_EQ(queue->Take(), std::nullopt);
}

TEST(NoticePoller, AStoppedServiceChangesNothing) {
  testing::TestService service;
  base::FakeClock clock;
  auto queue = std::make_shared<NoticeQueue>();
  NoticePoller poller(service.Pipes(), clock, queue, [] {});
  poller.Pass();
  EXPECT_EQ(poller.Last(), -1);
  service.Answer(stateReply(5));
  poller.Pass();
  EXPECT_EQ(poller.Last(), 5);
  service.Stop();
  poller.Pass();
  EXPECT_EQ(poller.Last(), 5);
}

// A fresh install's service wrote its first notice before any tray ran: while its welcome
// lasts, a tray starts at the first notice; afterwards at the newest, as after every sign-in.
TEST(NoticePoller, AFreshInstallsTrayShowsTheFirstNotice) {
  struct Case {
    bool welcome;
    int64_t last;
    std::string request;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {true, 0, R"({"op":"notices"})", {"Corvane is on.", "two"}},
      {false, 2, R"({"op":"notices","after":2})", {}},
  };
  for (const auto& c : cases) {
    testing::TestService service;
    service.Start([&](std::string_view line) -> base::Result<std::string> {
      auto r = base::json::Decode<core::Request>(line);
      if (r->Op == "state") return stateReply(2, c.welcome);
      std::vector<core::Notice> after;
      for (core::Notice n : {core::Notice{1, "Corvane is on."}, core::Notice{2, "two"}}) {
        if (n.Seq > r->After) after.push_back(n);
      }
      return noticesReply(after);
    });
    base::FakeClock clock;
    auto queue = std::make_shared<NoticeQueue>();
    NoticePoller poller(service.Pipes(), clock, queue, [] {});
    poller.Pass();
    EXPECT_EQ(poller.Last(), c.last) << c.welcome;
    poller.Pass();
    EXPECT_EQ(service.Lines(), (std::vector<std::string>{R"({"op":"state"})", c.request})) << c.welcome;
    std::vector<std::string> shown;
    while (auto text = queue->Take()) shown.push_back(*text);
    EXPECT_EQ(shown, c.shown) << c.welcome;
  }
}

// The watcher's reports on a fake clock: which program the service was told of, and when.
struct Report {
  int second;
  std::string id;
  bool operator==(const Report&) const = default;
};

class WatcherRun {
 public:
  WatcherRun() {
    service_.Start([this](std::string_view line) -> base::Result<std::string> {
      if (down_) return base::Fail("down");
      auto r = base::json::Decode<core::Request>(line);
      reports_.push_back({static_cast<int>((clock_.Now() - start_) / base::seconds(1)), r->ID});
      return std::string(R"({"ok":true})");
    });
  }
  // Runs the watcher's passes, every 5 seconds, until the time (in seconds from the start).
  void Until(int second, std::string front) {
    front_ = std::move(front);
    while (clock_.Now() - start_ + kWatchEvery <= base::seconds(second)) {
      clock_.Sleep(kWatchEvery);
      watcher_.Pass();
    }
  }
  void Down(bool down) { down_ = down; }
  const std::vector<Report>& Reports() const { return reports_; }

 private:
  testing::TestService service_;
  base::FakeClock clock_;
  base::Time start_ = clock_.Now();
  std::string front_;
  bool down_ = false;
  std::vector<Report> reports_;
  FrontWatcher watcher_{service_.Pipes(), clock_, [this] { return front_; }};
};

TEST(FrontWatcher, ReportsTheProgramInFrontOnItsTimer) {
  WatcherRun run;
  run.Until(150, "notepad.exe");  // stays in front: about once a minute
  run.Until(160, "chrome.exe");   // a switch: at the next pass
  run.Until(165, "notepad.exe");  // back again: at once, the last one sent is the other
  run.Until(180, "");             // nothing in front: nothing sent
  EXPECT_EQ(run.Reports(), (std::vector<Report>{{5, "win:notepad.exe"},
                                                {65, "win:notepad.exe"},
                                                {125, "win:notepad.exe"},
                                                {155, "win:chrome.exe"},
                                                {165, "win:notepad.exe"}}));
}

TEST(FrontWatcher, AReportTheServiceMissedIsSentAgain) {
  WatcherRun run;
  run.Down(true);
  run.Until(20, "notepad.exe");
  run.Down(false);
  run.Until(25, "notepad.exe");
  run.Until(30, "notepad.exe");
  EXPECT_EQ(run.Reports(), (std::vector<Report>{{25, "win:notepad.exe"}}));
}

class FakeDesktop final : public platform::Desktop {
 public:
  std::string front;
  base::Result<platform::ScreenSize> WorkArea() const override { return platform::ScreenSize{}; }
  base::Result<> Say(std::string_view, std::string_view) override { return {}; }
  base::Result<bool> Raise(std::string_view) override { return false; }
  std::string FrontProgramPath() const override { return front; }
  bool IsAdministrator() const override { return false; }
};

TEST(FrontProgram, TheLowerCaseFileName) {
  FakeDesktop desktop;
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Windows\\System32\\NOTEPAD.EXE", "notepad.exe"},
      {"/usr/bin/xterm", "xterm"},
      {"", ""},
  };
  for (const auto& [path, name] : cases) {
    desktop.front = path;
    EXPECT_EQ(FrontProgram(desktop), name) << path;
  }
}

class FakeTray final : public platform::Tray {
 public:
  std::optional<int> choice;
  std::vector<std::pair<std::string, std::string>> notices;
  std::vector<std::string> menu;
  bool removed = false;
  base::Result<> Add(std::string_view, platform::TrayEvents&) override { return {}; }
  void Notify(std::string_view title, std::string_view text) override { notices.emplace_back(title, text); }
  std::optional<int> Menu(const std::vector<std::string>& items) override {
    menu = items;
    return choice;
  }
  void Remove() override { removed = true; }
  void Run() override {}
  void Post(std::function<void()> work) override { work(); }
};

class FakeLauncher final : public platform::Launcher {
 public:
  std::vector<std::vector<std::string>> started;
  base::Result<std::string> OwnFolder() const override { return std::string("C:\\Program Files\\Corvane"); }
  base::Result<> StartOwn(const std::vector<std::string>& args) override {
    started.push_back(args);
    return {};
  }
  base::Result<> StartElevated(std::string_view, const std::vector<std::string>&) override { return {}; }
};

TEST(TrayIcon, ClicksAndTheMenu) {
  struct Case {
    std::string name;
    std::function<void(TrayIcon&)> use;
    std::optional<int> choice;
    size_t windowsStarted;
    bool removed;
  };
  const Case cases[] = {
      {"a click opens the window", [](TrayIcon& i) { i.Clicked(); }, std::nullopt, 1, false},
      {"a click on a notice opens the window", [](TrayIcon& i) { i.NoticeClicked(); }, std::nullopt, 1, false},
      {"Open Corvane", [](TrayIcon& i) { i.MenuAsked(); }, 1, 1, false},
      {"Hide this icon until next sign-in", [](TrayIcon& i) { i.MenuAsked(); }, 2, 0, true},
      {"the menu dismissed", [](TrayIcon& i) { i.MenuAsked(); }, std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    FakeTray tray;
    tray.choice = c.choice;
    FakeLauncher launcher;
    TrayIcon icon(tray, launcher, std::make_shared<NoticeQueue>());
    c.use(icon);
    EXPECT_EQ(launcher.started.size(), c.windowsStarted) << c.name;
    for (const auto& args : launcher.started) EXPECT_TRUE(args.empty()) << c.name;
    EXPECT_EQ(tray.removed, c.removed) << c.name;
  }
  FakeTray tray;
  FakeLauncher launcher;
  TrayIcon icon(tray, launcher, std::make_shared<NoticeQueue>());
  icon.MenuAsked();
  EXPECT_EQ(tray.menu, (std::vector<std::string>{"Open Corvane", "Hide this icon until next sign-in"}));
}

TEST(TrayIcon, EachQueuedNoticeBecomesOneBalloon) {
  FakeTray tray;
  FakeLauncher launcher;
  auto queue = std::make_shared<NoticeQueue>();
  TrayIcon icon(tray, launcher, queue);
  queue->Push("first");
  queue->Push("");
  queue->Push(std::string(300, 'x'));
  for (int i = 0; i < 4; ++i) icon.ShowNotice();
  EXPECT_EQ(tray.notices, (std::vector<std::pair<std::string, std::string>>{{"Corvane", "first"},
                                                                            {"Corvane", std::string(255, 'x')}}));
}

}  // namespace tray_test
}  // namespace windows::desk
