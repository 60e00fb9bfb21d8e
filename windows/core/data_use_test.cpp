#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <limits>

#include "base/json.h"
#include "engine/plan/format.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace data_use_test {

using ::testing::ElementsAre;
using windows::core::testing::TestHost;

constexpr std::string_view Volume = "\\device\\harddiskvolume3";

std::string app(std::string_view file) { return std::string(Volume) + "\\apps\\" + std::string(file); }

// 2 March 2026 at the given local time, two hours east of UTC.
base::Time march(int day, int hour, int minute = 0, int second = 0) {
  return base::Time::FromCivil(2026, 3, day, hour, minute, second, 0, 2 * 3600);
}

// A core past learning whose Traffic hook hands over what the test queues, one take per tick.
struct DataUseTest : ::testing::Test {
  void SetUp() override {
    rampart::Book b = rampart::NewBook();
    b.systemVolume = std::string(Volume);
    b.learnUntil = {};
    b.welcome = false;
    EXPECT_TRUE(b.Add("win:zoom.exe", "Zoom", app("zoom.exe"), "work"));
    t.files->Put("book.json", b.JSON());
    t.clock->Set(march(2, 12));
  }
  std::unique_ptr<Core> start(bool hook = true) {
    Host h = t.Make();
    if (hook) {
      h.Traffic = [this] {
        TrafficTake take;
        if (!takes.empty()) {
          take = std::move(takes.front());
          takes.pop_front();
        }
        return take;
      };
    }
    return Core::New(std::move(h));
  }
  void queue(std::vector<Traffic> rows, std::optional<base::Error> error = std::nullopt) {
    takes.push_back(TrafficTake{std::move(rows), std::move(error)});
  }
  std::optional<Usage> saved() const {
    auto f = t.files->Get("usage.json");
    if (!f) return std::nullopt;
    auto use = ParseUsage(f->bytes);
    return use ? std::optional<Usage>(*use) : std::nullopt;
  }
  TestHost t;
  std::deque<TrafficTake> takes;
};

TEST_F(DataUseTest, SpeedsComeFromTicksAtMost30SecondsApart) {
  auto core = start();
  struct Step {
    base::Duration after;  // since the previous tick
    uint64_t rx, tx;
    int64_t down, up;
  } steps[] = {
      {base::seconds(0), 5000, 1000, 0, 0},  // the first tick has nothing to measure from
      {base::seconds(2), 6000, 1000, 3000, 500},
      {base::milliseconds(30000), 30000, 0, 1000, 0},  // 30 seconds still counts
      {base::seconds(40), 40000, 4000, 0, 0},          // the service was busy: no speed
      {base::seconds(3), 1000, 1, 333, 0},             // integer division
  };
  for (const Step& s : steps) {
    t.clock->Advance(s.after);
    queue({{app("zoom.exe"), s.rx, s.tx}});
    core->Tick();
    EXPECT_EQ(core->speedDown(), s.down);
    EXPECT_EQ(core->speedUp(), s.up);
  }
  State s = core->state();
  ASSERT_TRUE(s.Speed);
  EXPECT_EQ(s.Speed->Down, 333);
  EXPECT_EQ(s.Speed->Line, engine::plan::SpeedLine(333, 0));
}

TEST_F(DataUseTest, CountsPerProgramAndDayAndSkipsWhatMovedNothing) {
  auto core = start();
  queue({{app("zoom.exe"), 100, 20},
         {app("Zoom.EXE"), 1, 1},  // the same program in another spelling
         {app("game.exe"), 0, 0},  // moved nothing
         {app(""), 500, 500},      // names no file
         {app("game.exe"), 7, 3}});
  core->Tick();
  const Usage& use = core->usage();
  EXPECT_EQ(UseOn(use, "2026-03-02", "win:zoom.exe"), 122u);
  EXPECT_EQ(UseOn(use, "2026-03-02", "win:game.exe"), 10u);
  EXPECT_EQ(use.Days.at("2026-03-02").size(), 2u);
  EXPECT_EQ(use.Names.at("win:game.exe"), "game.exe");
  auto file = saved();  // the first count saves at once
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Days.at("2026-03-02").at("win:zoom.exe"), (UsePair{101, 21}));
}

TEST_F(DataUseTest, SavesAtMostEvery120SecondsAndAtClose) {
  auto core = start();
  int writes = t.files->writes;
  queue({{app("zoom.exe"), 1, 1}});
  core->Tick();
  EXPECT_EQ(t.files->writes, writes + 1);
  for (int i = 0; i < 10; ++i) {
    t.clock->Advance(base::seconds(2));
    queue({{app("zoom.exe"), 1, 1}});
    core->Tick();
  }
  EXPECT_EQ(t.files->writes, writes + 1);
  t.clock->Advance(base::seconds(100));
  queue({{app("zoom.exe"), 1, 1}});
  core->Tick();
  EXPECT_EQ(t.files->writes, writes + 2);
  EXPECT_EQ(UseOn(*saved(), "2026-03-02", "win:zoom.exe"), 24u);

  t.clock->Advance(base::seconds(2));
  queue({{app("zoom.exe"), 5, 5}});
  core->Tick();
  core->Close();
  EXPECT_EQ(UseOn(*saved(), "2026-03-02", "win:zoom.exe"), 34u);
}

TEST_F(DataUseTest, AFailedSaveIsTriedAgainAtClose) {
  auto core = start();
  t.files->unwritable.insert("usage.json");
  queue({{app("zoom.exe"), 1, 1}});
  core->Tick();
  EXPECT_FALSE(saved());
  t.files->unwritable.clear();
  core->Close();
  ASSERT_TRUE(saved());
  EXPECT_EQ(UseOn(*saved(), "2026-03-02", "win:zoom.exe"), 2u);
}

TEST_F(DataUseTest, AnErrorIsShownAndWhatCameWithItIsCounted) {
  auto core = start();
  queue({{app("zoom.exe"), 10, 0}}, base::Error("the reports stopped (the trace was stopped)"));
  core->Tick();
  State s = core->state();
  EXPECT_EQ(s.Data.Error,
            "Windows could not count data per program, so Data use is not up to date. Restart the PC to count again.");
  EXPECT_EQ(t.faults, std::vector<std::string>{"data use count: the reports stopped (the trace was stopped)"});
  EXPECT_FALSE(s.Speed);
  EXPECT_EQ(UseOn(core->usage(), "2026-03-02", "win:zoom.exe"), 10u);

  t.clock->Advance(base::seconds(2));
  queue({});
  core->Tick();
  s = core->state();
  EXPECT_EQ(s.Data.Error, "");
  EXPECT_TRUE(s.Speed);
}

TEST_F(DataUseTest, ProgramsThatGoOnlineWhileLearningJoin) {
  rampart::Book b = rampart::NewBook();
  b.systemVolume = std::string(Volume);
  b.learnUntil = march(2, 13);
  t.files->Put("book.json", b.JSON());
  auto core = start();
  int applies = t.wall->applies;
  queue({{app("chat.exe"), 10, 10}});
  core->Tick();
  EXPECT_TRUE(core->book().programs.contains("win:chat.exe"));
  EXPECT_GT(t.wall->applies, applies);

  // Block everything keeps learning from taking anything in.
  core->book().blockAll = true;
  queue({{app("other.exe"), 10, 10}});
  t.clock->Advance(base::seconds(2));
  core->Tick();
  EXPECT_FALSE(core->book().programs.contains("win:other.exe"));
  EXPECT_EQ(UseOn(core->usage(), "2026-03-02", "win:other.exe"), 20u);
}

// usage.json as seeded for the views: zoom on 5 of the last days, a program that is not in the
// book, and a day outside the month.
std::string seededUsage() {
  return R"({"days":{)"
         R"("2026-03-02":{"win:zoom.exe":[100,10],"win:gone.exe":[5,5]},)"
         R"("2026-03-01":{"win:zoom.exe":[1000,0]},)"
         R"("2026-02-24":{"win:zoom.exe":[7,0]},)"
         R"("2026-02-23":{"win:gone.exe":[100000,0]},)"
         R"("2026-01-31":{"win:zoom.exe":[3,0]},)"
         R"("2026-01-30":{"win:zoom.exe":[999999,0]}},)"
         R"("names":{"win:gone.exe":"gone.exe"}})";
}

TEST_F(DataUseTest, TheViewAddsUpTodayTheWeekAndTheMonth) {
  t.files->Put("usage.json", seededUsage());
  struct Case {
    const char* when;
    base::Time now;
    uint64_t zoomDay, zoomWeek, zoomMonth, goneMonth, today, firstOfWeek;
  } cases[] = {
      {"around noon", march(2, 12), 110, 1117, 1117, 100010, 120, 7},
      {"just after midnight", march(3, 0, 1), 0, 1110, 1117, 100010, 0, 0},
      {"just before midnight", march(2, 23, 59, 59), 110, 1117, 1117, 100010, 120, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    t.clock->Set(c.now);
    auto core = start();
    DataView v = core->dataView(c.now);
    EXPECT_TRUE(v.On);
    ASSERT_EQ(v.Week.size(), 7u);
    ASSERT_EQ(v.Month.size(), 30u);
    ASSERT_EQ(v.Rows.size(), 2u);
    // Sorted by the month's bytes, most first.
    EXPECT_EQ(v.Rows[0].ID, "win:gone.exe");
    EXPECT_EQ(v.Rows[0].Name, "gone.exe");
    EXPECT_EQ(v.Rows[0].Group, "other");
    EXPECT_EQ(v.Rows[0].Month, c.goneMonth);
    EXPECT_EQ(v.Rows[1].Name, "Zoom");
    EXPECT_EQ(v.Rows[1].Group, "work");
    EXPECT_EQ(v.Rows[1].Day, c.zoomDay);
    EXPECT_EQ(v.Rows[1].Week, c.zoomWeek);
    EXPECT_EQ(v.Rows[1].Month, c.zoomMonth);
    EXPECT_EQ(v.Week.back(), c.today);
    EXPECT_EQ(v.Month.back(), c.today);
    EXPECT_EQ(v.Week.front(), c.firstOfWeek);
    EXPECT_EQ(v.Recv + v.Sent, c.goneMonth + c.zoomMonth);
  }
}

TEST_F(DataUseTest, RecentTicksMakeNowAndTiesSortByName) {
  auto core = start();
  for (int i = 0; i < 7; ++i) {
    queue({{app("b.exe"), 1, 0}, {app("a.exe"), 0, 1}});
    core->Tick();
    t.clock->Advance(base::seconds(2));
  }
  DataView v = core->dataView(t.clock->Now());
  ASSERT_EQ(v.Rows.size(), 2u);
  EXPECT_EQ(v.Rows[0].Name, "a.exe");
  EXPECT_EQ(v.Rows[0].Now, 5u);  // only the newest 5 ticks
  EXPECT_EQ(v.Rows[0].Month, 7u);
  EXPECT_EQ(v.Rows[1].Name, "b.exe");
  EXPECT_EQ(v.Recv, 7u);
  EXPECT_EQ(v.Sent, 7u);
}

TEST_F(DataUseTest, WithoutTheHookNothingIsReadCountedOrSaved) {
  t.files->Put("usage.json", seededUsage());
  auto core = start(false);
  int writes = t.files->writes;
  core->Tick();
  State s = core->state();
  EXPECT_FALSE(s.Data.On);
  EXPECT_TRUE(s.Data.Rows.empty());
  EXPECT_THAT(s.Data.Week, ElementsAre(0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(s.Data.Month.size(), 30u);
  EXPECT_FALSE(s.Speed);
  std::string text = base::json::Encode(s);
  EXPECT_NE(text.find(R"("data":{"on":false,"rows":[],"week":[0,0,0,0,0,0,0],)"), std::string::npos);
  Reply cost = core->Handle([] {
    Request r;
    r.Op = "cleanCost";
    r.After = march(1, 12).Unix();
    r.List = {"zoom.exe"};
    return r;
  }());
  EXPECT_EQ(cost.Cost.text, R"({"ready":false,"before":0,"after":0,"known":false})");
  core->Close();
  EXPECT_EQ(t.files->writes, writes);
}

TEST_F(DataUseTest, TheFirstCountsOfANewDayDropDaysOlderThan35) {
  t.files->Put("usage.json", seededUsage());
  t.clock->Set(march(7, 10));
  auto core = start();
  queue({});  // a tick without traffic on a new day prunes nothing
  core->Tick();
  EXPECT_TRUE(core->usage().Days.contains("2026-01-30"));
  t.clock->Advance(base::seconds(2));
  queue({{app("zoom.exe"), 1, 0}});
  core->Tick();
  // 7 March less 35 days is 31 January: the days before it go, that day stays.
  EXPECT_FALSE(core->usage().Days.contains("2026-01-30"));
  EXPECT_TRUE(core->usage().Days.contains("2026-01-31"));
  EXPECT_FALSE(saved()->Days.contains("2026-01-30"));
}

TEST_F(DataUseTest, ADamagedRecordStartsEmptyAndIsReplacedOnTheNextSave) {
  t.files->Put("usage.json", R"({"days":{"2026-03-02":{"win:zoom.exe":[1]}}})");
  auto core = start();
  EXPECT_TRUE(core->usage().Days.empty());
  queue({{app("zoom.exe"), 2, 3}});
  core->Tick();
  EXPECT_EQ(t.files->Get("usage.json")->bytes,
            R"({"days":{"2026-03-02":{"win:zoom.exe":[2,3]}},"names":{"win:zoom.exe":"zoom.exe"}})");
}

TEST_F(DataUseTest, TheCostOfACleanIsTheWeekBeforeAndTheWeekAfter) {
  t.files->Put("usage.json", R"({"days":{)"
                             R"("2026-02-20":{"win:zoom.exe":[1,0]},)"  // 8 days before: outside
                             R"("2026-02-21":{"win:zoom.exe":[10,0]},)"
                             R"("2026-02-27":{"win:zoom.exe":[20,0],"win:game.exe":[4000,0]},)"
                             R"("2026-02-28":{"win:zoom.exe":[300,0]},)"
                             R"("2026-03-06":{"win:zoom.exe":[5000,0]},)"
                             R"("2026-03-08":{"win:zoom.exe":[60000,0]}}})");  // outside
  struct Case {
    const char* what;
    base::Time clean, now;
    std::vector<std::string> names;
    std::string cost;
  } cases[] = {
      {"a week ago",
       march(1, 0, 30) - base::hours(1),
       march(7, 12),
       {"Zoom.exe"},  // 23:30 on 28 February
       R"({"ready":false,"before":30,"after":5300,"known":true})"},
      {"ready once 7 days passed",
       march(1, 9),
       march(8, 9),
       {"zoom.exe", "game.exe"},
       R"({"ready":true,"before":4320,"after":5000,"known":true})"},
      {"three days ago",
       march(1, 9),
       march(4, 9),
       {"zoom.exe"},
       R"({"ready":false,"before":320,"after":5000,"known":true})"},
      {"no programs", march(1, 9), march(8, 9), {}, R"({"ready":true,"before":0,"after":0,"known":true})"},
      {"no counts then",
       march(20, 9),
       march(28, 9),
       {"zoom.exe"},
       R"({"ready":true,"before":0,"after":0,"known":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.clock->Set(c.now);
    auto core = start();
    Request r;
    r.Op = "cleanCost";
    r.After = c.clean.Unix();
    r.List = base::List<std::string>(c.names);
    Reply reply = core->Handle(r);
    EXPECT_TRUE(reply.OK);
    EXPECT_EQ(reply.Cost.text, c.cost);
  }
}

// The clean's time comes from a pipe client: one at the ends of 64 bits, or before 1970, names
// no clean and is refused without any time arithmetic on it.
TEST_F(DataUseTest, ACleanTimeOutsideTheCalendarIsNotUnderstood) {
  t.files->Put("usage.json", seededUsage());
  auto core = start();
  struct Case {
    int64_t after;
    bool ok;
  } cases[] = {
      {std::numeric_limits<int64_t>::max(), false},
      {std::numeric_limits<int64_t>::min(), false},
      {-1, false},
      {253402300800, false},  // the first second of year 10000
      {253402300799, true},
      {0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    Reply reply = core->Handle(Request{.Op = "cleanCost", .After = c.after, .List = {"zoom.exe"}});
    EXPECT_EQ(reply.OK, c.ok);
    if (!c.ok) {
      EXPECT_EQ(reply.Words, NotUnderstood);
      EXPECT_TRUE(reply.Cost.text.empty());
    }
  }
}

}  // namespace data_use_test
}  // namespace windows::core
