#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace tick_test {

using ::testing::ElementsAre;
using windows::core::testing::ProfileText;
using windows::core::testing::TestHost;

constexpr std::string_view Volume = "\\device\\harddiskvolume3";

std::vector<std::string> noticeTexts(Core& core, int64_t after) {
  Request r;
  r.Op = "notices";
  r.After = after;
  std::vector<std::string> texts;
  for (const Notice& n : core.Handle(r).Notices) texts.push_back(n.Text);
  return texts;
}

// A core past learning whose new programs wait for an answer.
struct TickTest : ::testing::Test {
  void SetUp() override {
    rampart::Book b = rampart::NewBook();
    b.rules.newAppAllowed = false;
    b.systemVolume = std::string(Volume);
    t.files->Put("book.json", b.JSON());
  }
  std::unique_ptr<Core> start(Host h) {
    auto c = Core::New(std::move(h));
    writes = t.files->writes;
    applies = t.wall->applies;
    return c;
  }
  std::unique_ptr<Core> start() { return start(t.Make()); }
  Stop stop(std::string path, std::string note = "rule") {
    return Stop{t.clock->Now(), std::move(path), "93.184.216.34:443", std::move(note)};
  }
  TestHost t;
  int writes = 0;
  int applies = 0;
};

TEST_F(TickTest, StoppedConnectionsBecomeLogLinesAndOneNoticePerNewProgram) {
  auto core = start();
  std::string game = std::string(Volume) + "\\Games\\Game.exe";
  t.wall->stops = {stop(std::string(Volume) + "\\"), stop(game), stop(game)};
  core->Tick();
  EXPECT_THAT(noticeTexts(*core, 0), ElementsAre("New program blocked: game.exe"));
  ASSERT_EQ(core->log().size(), 2u) << "the path without a program is ignored";
  EXPECT_EQ(core->log()[0].id, "win:game.exe");
  EXPECT_EQ(core->log()[0].remote, "93.184.216.34:443");
  EXPECT_FALSE(core->log()[0].why.empty());
  EXPECT_EQ(t.wall->applies, applies + 1) << "the waiting program gets its filter at once";
  t.wall->stops = {stop(game)};
  core->Tick();
  EXPECT_THAT(noticeTexts(*core, 0), ElementsAre("New program blocked: game.exe"));
  EXPECT_EQ(core->log().size(), 3u);
}

TEST_F(TickTest, AProgramTakenInGetsNoLogLineButAPlan) {
  auto core = start();
  t.wall->stops = {stop(std::string(Volume) + "\\windows\\system32\\wuauclt.exe")};
  core->Tick();
  EXPECT_TRUE(core->log().empty());
  EXPECT_TRUE(core->book().programs.contains("win:wuauclt.exe"));
  EXPECT_EQ(t.wall->applies, applies + 1);
}

TEST_F(TickTest, KeepsTheNewest500LogLines) {
  auto core = start();
  for (int i = 0; i < 501; ++i) {
    Stop s = stop(std::string(Volume) + "\\apps\\app.exe", "kill");
    s.Remote = "10.0.0.1:" + std::to_string(i);
    t.wall->stops.push_back(s);
  }
  core->Tick();
  ASSERT_EQ(core->log().size(), 500u);
  EXPECT_EQ(core->log().front().remote, "10.0.0.1:1");
  EXPECT_EQ(core->log().back().remote, "10.0.0.1:500");
  EXPECT_EQ(core->state().Log.size(), 200u);
  EXPECT_EQ(core->state().Log.front().remote, "10.0.0.1:500") << "newest first";
}

TEST_F(TickTest, FailingReportsShowUntilTheyWorkAgain) {
  struct FailingWall : testing::RecordingWall {
    using RecordingWall::RecordingWall;
    base::Result<std::vector<Stop>> Stopped() override {
      if (fail) return base::Fail("events: session lost");
      return RecordingWall::Stopped();
    }
    bool fail = true;
  };
  auto wall = std::make_shared<FailingWall>(t.journal);
  Host h = t.Make();
  h.Wall = wall;
  auto core = start(std::move(h));
  core->Tick();
  EXPECT_EQ(core->state().StopsError, "Windows does not report stopped connections.");
  EXPECT_EQ(t.faults, std::vector<std::string>{"stopped connections: events: session lost"});
  wall->fail = false;
  core->Tick();
  EXPECT_EQ(core->state().StopsError, "");
}

TEST_F(TickTest, AnIdleTickWritesNothingAndLaysNothing) {
  auto core = start();
  for (int i = 0; i < 10; ++i) {
    t.clock->Advance(base::seconds(2));
    core->Tick();
  }
  EXPECT_EQ(t.files->writes, writes);
  EXPECT_EQ(t.wall->applies, applies);
}

TEST_F(TickTest, TheEndOfLearningIsAnnounced) {
  struct Case {
    std::string name;
    int programs;
    bool welcome;
    std::vector<std::string> learned;
    std::string notice;
  };
  std::vector<Case> cases = {
      {"first learning, 12 programs",
       12,
       true,
       {},
       "Corvane now knows this PC: 12 programs on the list. From now on a new program waits for your answer."},
      {"first learning, 1 program",
       1,
       true,
       {},
       "Corvane now knows this PC: 1 program on the list. From now on a new program waits for your answer."},
      {"learning again, 2 joined",
       3,
       false,
       {"win:a0.exe", "win:a1.exe"},
       "Learning is over. 2 programs joined the list. Look through them on the New programs page."},
      {"learning again, none joined", 3, false, {}, "Learning is over. No new program went online."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    rampart::Book b = rampart::NewBook();
    for (int i = 0; i < c.programs; ++i) {
      std::string file = "a" + std::to_string(i) + ".exe";
      ASSERT_TRUE(b.Add("win:" + file, file, std::string(Volume) + "\\apps\\" + file, "other"));
    }
    b.learnUntil = host.clock->Now() + base::hours(1);
    b.welcome = c.welcome;
    b.learned = c.learned;
    host.files->Put("book.json", b.JSON());
    auto core = Core::New(host.Make());
    int applied = host.wall->applies;
    core->Tick();
    EXPECT_TRUE(noticeTexts(*core, 0).empty());
    host.clock->Advance(base::hours(1));
    core->Tick();
    EXPECT_THAT(noticeTexts(*core, 0), ElementsAre(c.notice));
    EXPECT_EQ(host.wall->applies, applied + 1) << "what expired is planned again";
  }
}

TEST_F(TickTest, LearningEndedByHandPostsNothing) {
  auto core = start();
  core->Locked([&](Core& k) {
    k.book().learnUntil = t.clock->Now() + base::hours(1);
    return 0;
  });
  core->Tick();
  core->Locked([&](Core& k) {
    k.book().learnUntil = base::Time();
    return 0;
  });
  core->Tick();
  EXPECT_TRUE(noticeTexts(*core, 0).empty());
}

TEST_F(TickTest, AFailedBringUpIsRetriedEvery30SecondsButNotUnderBlockEverything) {
  t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}), true);
  t.link->failUp = "driver: busy";
  auto core = start();
  core->Locked([](Core& k) {
    k.book().vpnOn = true;
    k.changed();
    return 0;
  });
  t.journal->Take();
  std::vector<int> tries;
  for (int s = 2; s <= 70; s += 2) {
    t.clock->Advance(base::seconds(2));
    core->Tick();
    for (const std::string& call : t.journal->Take()) {
      if (call.starts_with("Up ")) tries.push_back(s);
    }
  }
  EXPECT_EQ(tries, (std::vector<int>{32, 64}));
  core->Locked([](Core& k) {
    k.book().blockAll = true;
    k.changed();
    return 0;
  });
  int written = t.files->writes;
  t.journal->Take();
  for (int i = 0; i < 40; ++i) {
    t.clock->Advance(base::seconds(2));
    core->Tick();
  }
  EXPECT_TRUE(t.journal->Take().empty());
  EXPECT_EQ(t.files->writes, written);
}

// A wall over a filtering engine whose service restarts: what it laid goes, its stopped
// connections cannot be read until an apply has opened new sessions, and every apply fails
// while the service is down.
struct RestartingWall : testing::RecordingWall {
  using RecordingWall::RecordingWall;
  base::Result<> Apply(const std::vector<rampart::Filter>& plan) override {
    if (!down) {
      lost = false;
      return RecordingWall::Apply(plan);
    }
    ++applies;
    return base::Fail(base::Closed("filtering: the filtering service is not running"));
  }
  base::Result<std::vector<Stop>> Stopped() override {
    if (down || lost) return base::Fail(base::Closed("filtering: the engine connection was lost"));
    return RecordingWall::Stopped();
  }
  bool down = false, lost = false;
};

TEST(TickRetry, BlockEverythingIsBackWithin35SecondsOfTheEngineRestartWithNoChange) {
  for (int downFor : {0, 7, 33, 61}) {  // seconds the engine's service stays stopped
    SCOPED_TRACE(downFor);
    TestHost t;
    auto wall = std::make_shared<RestartingWall>(t.journal);
    Host h = t.Make();
    h.Wall = wall;
    auto core = Core::New(std::move(h));
    core->Locked([](Core& k) {
      k.book().blockAll = true;
      k.changed();
      return 0;
    });
    const auto blockAll = wall->laid;
    ASSERT_FALSE(blockAll.empty());
    for (int i = 0; i < 20; ++i) {
      t.clock->Advance(base::seconds(2));
      core->Tick();
    }
    int writes = t.files->writes;
    wall->laid.clear();
    wall->lost = true;
    wall->down = downFor > 0;
    std::vector<int> tries;
    std::optional<int> back;
    for (int s = 2; s <= downFor + 70; s += 2) {
      if (s > downFor) wall->down = false;
      int before = wall->applies;
      t.clock->Advance(base::seconds(2));
      core->Tick();
      if (wall->applies > before) tries.push_back(s);
      if (!back && wall->laid == blockAll) {
        back = s;
        EXPECT_EQ(core->state().WallError, "");
        EXPECT_EQ(core->state().StopsError, "") << "the sentences clear with the retry that succeeds";
      }
    }
    ASSERT_TRUE(back);
    EXPECT_LE(*back - downFor, 35);
    for (size_t i = 1; i < tries.size(); ++i) EXPECT_GE(tries[i] - tries[i - 1], 30) << "at most every 30 s";
    EXPECT_EQ(tries.back(), *back) << "no retry once it holds";
    EXPECT_EQ(t.files->writes, writes) << "a retry changes nothing to save";
  }
}

TEST_F(TickTest, UpdatersAreLookedForHourlyAndAChangeIsPlanned) {
  int searches = 0;
  rampart::UpdaterKinds found;
  Host h = t.Make();
  h.FindUpdaters = [&] {
    ++searches;
    return found;
  };
  auto core = start(std::move(h));
  core->Tick();
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(t.wall->applies, applies) << "nothing new was found";
  found["browser"] = {std::string(Volume) + "\\google\\update\\googleupdate.exe"};
  t.clock->Advance(base::minutes(59));
  core->Tick();
  EXPECT_EQ(searches, 1);
  t.clock->Advance(base::minutes(1));
  core->Tick();
  EXPECT_EQ(searches, 2);
  EXPECT_EQ(t.wall->applies, applies + 1);
  EXPECT_EQ(core->host().UpdaterKinds, found);
}

TEST(InstallFailed, ReadsTheInstallersReport) {
  struct Case {
    std::optional<std::string> file;
    std::string version;
    std::string reason;
  };
  std::vector<Case> cases = {
      {std::nullopt, "", ""},
      {"", "", ""},
      {"1.7.0\nThe disk is full.\n", "1.7.0", "The disk is full."},
      {"  1.7.0  \n\n", "1.7.0", "no reason was given"},
      {"1.6.5\nfailed", "", ""},  // the running version
      // A long reason is cut, but the failure still counts.
      {"1.7.0\n" + std::string(3000, 'x'), "1.7.0", std::string(2000 - 6, 'x')},
  };
  for (const Case& c : cases) {
    TestHost t;
    if (c.file) t.files->Put("update-failed.txt", *c.file);
    auto core = Core::New(t.Make());
    InstallFailure f = core->installFailed();
    EXPECT_EQ(f.Version, c.version) << c.file.value_or("(none)");
    EXPECT_EQ(f.Reason, c.reason);
  }
}

}  // namespace tick_test
}  // namespace windows::core
