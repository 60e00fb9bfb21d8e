#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace learning_test {

using windows::core::testing::ProfileText;
using windows::core::testing::TestHost;

constexpr std::string_view Volume = "\\device\\harddiskvolume3";

Request op(std::string name, bool on = false) {
  Request r;
  r.Op = std::move(name);
  r.On = on;
  return r;
}

Request pauseFor(int64_t minutes) {
  Request r = op("pause", true);
  r.After = minutes;
  return r;
}

// A book past learning with three programs, two of them joined while learning.
std::string learnedBook() {
  rampart::Book b = rampart::NewBook();
  b.learnUntil = {};
  b.welcome = false;
  EXPECT_TRUE(b.Add("win:zoom.exe", "zoom.exe", std::string(Volume) + "\\apps\\zoom.exe", "work"));
  EXPECT_TRUE(b.Add("win:steam.exe", "steam.exe", std::string(Volume) + "\\games\\steam.exe", "games"));
  EXPECT_TRUE(b.Add("win:notes.exe", "notes.exe", std::string(Volume) + "\\apps\\notes.exe", "other"));
  b.learned = {"win:zoom.exe", "win:gone.exe", "win:steam.exe"};
  return b.JSON();
}

TEST(Pause, RefusalsInTheirOrder) {
  struct Case {
    std::string name;
    std::string profile;  // profile flags; "-" for none
    bool blockAll, atSea;
    int64_t after;
    bool ok;
    std::string words;
  };
  const std::string admin = "Only the admin can change the rules on this PC.";
  const std::string block = "Block everything is on. Turn that off first.";
  const std::string sea =
      "At sea mode is on, and a pause would let every program use the ship's data. Turn At sea mode off first.";
  const std::string choose = "Choose 5 or 15 minutes.";
  std::vector<Case> cases = {
      {"managed before everything", "", true, true, 10, false, admin},
      {"block all before at sea", R"("member":true)", true, true, 10, false, block},
      {"at sea before the minutes", "-", false, true, 10, false, sea},
      {"ten minutes", "-", false, false, 10, false, choose},
      {"no minutes", "-", false, false, 0, false, choose},
      {"five", "-", false, false, 5, true,
       "Paused until 12:05. Every program may use the network until then; "
       "protection comes back by itself."},
      {"fifteen", R"("admin":true)", false, false, 15, true,
       "Paused until 12:15. Every program may use the network until then; protection comes back by itself."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    if (c.profile != "-") t.files->Put("profile.sealed", ProfileText({}, c.profile), true);
    auto core = Core::New(t.Make());
    core->book().blockAll = c.blockAll;
    core->book().atSea = c.atSea;
    Reply r = core->Handle(pauseFor(c.after));
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Words, c.words);
    EXPECT_EQ(core->book().pausedUntil.IsZero(), !c.ok);
    if (c.ok) {
      EXPECT_EQ(r.State->PausedUntil, c.after == 5 ? "12:05" : "12:15");
    }
  }
}

TEST(Pause, EndsAlwaysAlsoWhileClosed) {
  TestHost t;
  t.files->Put("lock.sealed", rampart::NewLock("1234")->JSON(), true);
  auto core = Core::New(t.Make());
  EXPECT_TRUE(core->Handle(pauseFor(5)).Shut);
  core->book().pausedUntil = t.clock->Now() + base::minutes(3);
  Reply off = core->Handle(op("pause", false));
  EXPECT_TRUE(off.OK);
  EXPECT_EQ(off.Words, "Protection is back.");
  EXPECT_TRUE(core->book().pausedUntil.IsZero());
  EXPECT_TRUE(rampart::ParseBook(t.files->Get("book.json")->bytes)->pausedUntil.IsZero());
}

TEST(Learning, OnAndOff) {
  TestHost t;
  t.files->Put("book.json", learnedBook());
  auto core = Core::New(t.Make());
  Reply on = core->Handle(op("learn", true));
  EXPECT_EQ(on.Words,
            "Learning until 13:00. Use the PC as you usually do. Programs that go online join the list by themselves, "
            "and you look through them after.");
  EXPECT_EQ(core->book().learnUntil, t.clock->Now() + base::hours(1));
  EXPECT_TRUE(core->book().learned.empty());
  EXPECT_EQ(on.State->LearnUntil, "13:00");
  EXPECT_FALSE(on.State->Welcome);
  Reply off = core->Handle(op("learn", false));
  EXPECT_EQ(off.Words, "Learning has stopped. New programs wait for your answer again.");
  EXPECT_TRUE(core->book().learnUntil.IsZero());
  EXPECT_EQ(off.State->LearnUntil, "");
}

TEST(Learning, LearnedListKeepAndBlock) {
  TestHost t;
  t.files->Put("book.json", learnedBook());
  auto core = Core::New(t.Make());
  core::State s = core->state();
  ASSERT_EQ(s.Learned.size(), 2u) << "an ID no longer in the book is left out";
  EXPECT_EQ(
      base::json::Encode(s.Learned),
      R"([{"id":"win:zoom.exe","name":"zoom.exe","group":"work"},{"id":"win:steam.exe","name":"steam.exe","group":"games"}])");

  Request block = op("learnedBlock");
  block.ID = "win:unknown.exe";
  EXPECT_EQ(core->Handle(block).Words, "This program is not in the list.");
  EXPECT_EQ(core->book().learned.size(), 3u);
  block.ID = "win:zoom.exe";
  EXPECT_EQ(core->Handle(block).Words, "Blocked.");
  const auto& zoom = core->book().rules.apps.at("win:zoom.exe");
  EXPECT_EQ(zoom.wifi, false);
  EXPECT_EQ(zoom.mobile, false);
  EXPECT_EQ(zoom.roaming, false);
  EXPECT_EQ(core->book().learned, (std::vector<std::string>{"win:gone.exe", "win:steam.exe"}));

  Reply kept = core->Handle(op("learnedKeep"));
  EXPECT_EQ(kept.Words, "Kept. These programs follow the rule of their group.");
  EXPECT_TRUE(kept.State->Learned.empty());
  EXPECT_EQ(base::json::Encode(kept.State->Learned), "[]");
}

TEST(Learning, MoveManyCountsInWords) {
  TestHost t;
  t.files->Put("book.json", learnedBook());
  auto core = Core::New(t.Make());
  struct Case {
    std::vector<std::string> ids;
    std::string group;
    bool ok;
    std::string words;
  };
  std::vector<Case> cases = {
      {{}, "games", false, "Tick the programs to move first."},
      {{"win:zoom.exe", "win:gone.exe"},
       "games",
       false,
       "One of these programs is no longer on the list. Look again and choose once more."},
      {{"win:zoom.exe"}, "games", true, "1 program moved."},
      {{"win:zoom.exe", "win:steam.exe", "win:notes.exe"}, "video", true, "3 programs moved."},
  };
  for (const Case& c : cases) {
    Request r = op("moveMany");
    r.List = c.ids;
    r.Group = c.group;
    Reply reply = core->Handle(r);
    EXPECT_EQ(reply.OK, c.ok);
    EXPECT_EQ(reply.Words, c.words);
  }
  EXPECT_EQ(core->book().Group("win:notes.exe"), "video");
}

TEST(Family, SwitchesAndRefusalsInOrder) {
  struct Case {
    std::string name;
    std::string profile;  // "-" for none
    bool closed;
    std::string text;
    bool ok;
    std::string words;
    bool filter;  // a family filter is stored afterwards
  };
  const std::string closedWords =
      "The settings are closed. Enter the PIN, or a code from the authenticator app, to change this.";
  std::vector<Case> cases = {
      {"managed before closed", "", true, "{", false, "Only the admin can change the rules on this PC.", true},
      {"closed before unreadable", "-", true, "{", false, closedWords, true},
      {"unreadable", "-", false, "{", false, "That Family filter setting cannot be read.", true},
      {"not an object", "-", false, "[true]", false, "That Family filter setting cannot be read.", true},
      {"all off", "-", false, R"({"adult":false,"gambling":false,"safeSearch":false})", true,
       "The Family filter is off.", false},
      {"safe search only", "-", false, R"({"safeSearch":true})", true, "Family filter saved.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    rampart::Book b = rampart::NewBook();
    b.rules.family = engine::rules::Family{true, true, false};
    t.files->Put("book.json", b.JSON());
    if (c.profile != "-") t.files->Put("profile.sealed", ProfileText({}, c.profile), true);
    if (c.closed) t.files->Put("lock.sealed", rampart::NewLock("1234")->JSON(), true);
    auto core = Core::New(t.Make());
    Request r = op("family");
    r.Text = c.text;
    Reply reply = core->Handle(r);
    EXPECT_EQ(reply.OK, c.ok);
    EXPECT_EQ(reply.Words, c.words);
    EXPECT_EQ(core->book().rules.family.has_value(), c.filter);
    EXPECT_EQ(reply.State->Family.has_value(), c.filter);
  }
  TestHost t;
  auto core = Core::New(t.Make());
  Request r = op("family");
  r.Text = R"({"safeSearch":true})";
  ASSERT_TRUE(core->Handle(r).OK);
  auto saved = rampart::ParseBook(t.files->Get("book.json")->bytes);
  ASSERT_TRUE(saved && saved->rules.family);
  EXPECT_TRUE(saved->rules.family->safeSearch);
  EXPECT_FALSE(saved->rules.family->adult);
}

TEST(Startup, MachineWideEntries) {
  struct Case {
    std::string name;
    bool hook;
    std::string fails;
    bool on;
    bool ok;
    std::string words;
  };
  std::vector<Case> cases = {
      {"no hook", false, "", true, false, "This PC cannot change startup programs for everyone."},
      {"hook fails", true, "Windows did not let Corvane change this entry.", true, false,
       "Windows did not let Corvane change this entry."},
      {"on", true, "", true, true, "It starts with Windows again."},
      {"off", true, "", false, true, "It no longer starts with Windows."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    Host h = t.Make();
    std::vector<std::string> calls;
    if (c.hook) {
      h.Startup = [&](std::string_view id, bool on) -> base::Result<> {
        calls.push_back(std::string(id) + (on ? " on" : " off"));
        if (!c.fails.empty()) return base::Fail(c.fails);
        return {};
      };
    }
    auto core = Core::New(std::move(h));
    int writes = t.files->writes;
    Request r = op("startupSet", c.on);
    r.ID = "run:OneDrive";
    Reply reply = core->Handle(r);
    EXPECT_EQ(reply.OK, c.ok);
    EXPECT_EQ(reply.Words, c.words);
    EXPECT_EQ(calls.size(), c.hook ? 1u : 0u);
    EXPECT_EQ(t.files->writes, writes) << "the book is not saved";
  }
}

TEST(Learning, LookingAtRunningProgramsWhileLearning) {
  TestHost t;
  rampart::Book b = rampart::NewBook();
  b.rules.newAppAllowed = false;
  b.systemVolume = std::string(Volume);
  t.files->Put("book.json", b.JSON());
  std::vector<std::string> running = {std::string(Volume) + "\\Apps\\Chat.exe"};
  int looks = 0;
  Host h = t.Make();
  h.Running = [&] {
    ++looks;
    return running;
  };
  auto core = Core::New(std::move(h));
  looks = 0;
  core->Tick();
  EXPECT_EQ(looks, 0) << "nothing is looked at outside learning";
  ASSERT_TRUE(core->Handle(op("learn", true)).OK);
  core->Tick();
  EXPECT_EQ(looks, 1);
  EXPECT_TRUE(core->book().programs.contains("win:chat.exe"));
  EXPECT_TRUE(core->book().learned.empty()) << "only running, not online";
  running.push_back(std::string(Volume) + "\\Apps\\Paint.exe");
  t.clock->Advance(base::seconds(9));
  core->Tick();
  EXPECT_EQ(looks, 1) << "at most every 10 seconds";
  t.clock->Advance(base::seconds(1));
  core->Tick();
  EXPECT_EQ(looks, 2);
  EXPECT_TRUE(core->book().programs.contains("win:paint.exe"));
  core->book().blockAll = true;
  t.clock->Advance(base::seconds(10));
  core->Tick();
  EXPECT_EQ(looks, 2) << "not under Block everything";
}

TEST(StudyBreak, BreaksWhileStudyTimeRests) {
  TestHost t;
  rampart::Book b = rampart::NewBook();
  base::Civil today = t.clock->Now().ToCivil();
  // 11:00 to 18:00 today.
  b.rules.study = engine::rules::Quiet{};
  b.rules.study->on = true;
  b.rules.study->name = "Homework";
  b.rules.study->windows = {engine::rules::QuietWindow{660, 1080, {today.weekday}}};
  t.files->Put("book.json", b.JSON());
  auto core = Core::New(t.Make());
  EXPECT_EQ(core->state().StudyUntil, "18:00");
  EXPECT_EQ(core->state().BreaksLeft, 2);

  struct Step {
    base::Duration advance;
    bool ok;
    std::string words;
  };
  std::vector<Step> steps = {
      {{}, true, "A break until 12:10. Homework carries on after it."},
      {base::minutes(5), false, "Study time is not resting anything right now."},
      {base::minutes(6), true, "A break until 12:21. Homework carries on after it."},
      {base::minutes(11), false, "Today's breaks are used. Homework carries on until 18:00."},
      {base::hours(6), false, "Study time is not resting anything right now."},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.words);
    t.clock->Advance(s.advance);
    core->Tick();  // the tick sees a break end and lays the resting again
    Reply r = core->Handle(op("studyBreak"));
    EXPECT_EQ(r.OK, s.ok);
    EXPECT_EQ(r.Words, s.words);
    if (s.ok) {
      EXPECT_EQ(r.State->BreakUntil, s.words.substr(14, 5));
      EXPECT_EQ(r.State->StudyUntil, "");
    }
  }
  EXPECT_EQ(core->state().BreaksLeft, 0);

  TestHost none;
  auto plain = Core::New(none.Make());
  EXPECT_EQ(plain->Handle(op("studyBreak")).Words, "Study time is not resting anything right now.");
}

TEST(Sites, TheWholeSiteList) {
  TestHost t;
  auto core = Core::New(t.Make());
  Reply r = core->Handle(op("sites"));
  EXPECT_TRUE(r.OK);
  ASSERT_TRUE(r.Sites);
  EXPECT_FALSE(r.Sites->services.empty());
}

}  // namespace learning_test
}  // namespace windows::core
