#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace lessons_test {

using windows::core::testing::ProfileText;
using windows::core::testing::TestHost;

Request op(std::string name, std::string id = {}, std::string text = {}) {
  Request r;
  r.Op = std::move(name);
  r.ID = std::move(id);
  r.Text = std::move(text);
  return r;
}

std::string note(std::string kind, std::string what, std::string done = {}) {
  base::json::Value v = base::json::Value::object();
  v["kind"] = kind;
  v["what"] = what;
  v["done"] = done;
  v["at"] = "1999-01-01T00:00:00Z";
  return v.dump();
}

TEST(Lessons, Clip) {
  struct Case {
    std::string in;
    size_t n;
    std::string out;
  };
  std::vector<Case> cases = {
      {"  a bad link \n", 10, "a bad link"},
      {"line one\nline two", 50, "line one line two"},
      {"tab\there", 50, "tab here"},
      {"bell\x07 and del\x7f gone", 50, "bell and del gone"},
      // Trimmed before the control characters go, so the blanks between them stay.
      {"\t\x01 \x02\n", 50, " "},
      {"\x01 x \x02", 50, " x "},
      {"abc \x01", 50, "abc "},
      {"  \n\t ", 50, ""},
      {"bad \xff byte", 50, "bad \xEF\xBF\xBD byte"},
      {"cut \xE2\x82", 50, "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
      {"abcdef", 3, "abc"},
      {std::string(2001, 'x'), 2000, std::string(2000, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(clip(c.in, c.n), c.out) << c.in;
}

TEST(Lessons, LessonIdsAndIncidentKinds) {
  struct Id {
    std::string id;
    bool ok;
  };
  for (const Id& c : std::vector<Id>{{"phishing1", true},
                                     {"ab", true},
                                     {"a", false},
                                     {"1abc", false},
                                     {"Phish", false},
                                     {"phish-ing", false},
                                     {"a" + std::string(23, 'b'), true},
                                     {"a" + std::string(24, 'b'), false},
                                     {"", false}}) {
    EXPECT_EQ(IsLessonID(c.id), c.ok) << c.id;
  }
  struct Kind {
    std::string asked, stored;
  };
  for (const Kind& c : std::vector<Kind>{{"phishing", "phishing"},
                                         {"malware", "malware"},
                                         {"usb", "usb"},
                                         {"account", "account"},
                                         {"money", "money"},
                                         {"lost", "lost"},
                                         {"other", "other"},
                                         {"isolated", "other"},
                                         {"Phishing", "other"},
                                         {"", "other"}}) {
    EXPECT_EQ(IncidentKindOf(c.asked), c.stored) << c.asked;
  }
}

TEST(Lessons, IncidentRules) {
  TestHost t;
  auto core = Core::New(t.Make());
  struct Case {
    Request request;
    bool ok;
    std::string words;
    size_t lines;  // in the log afterwards
  };
  std::vector<Case> cases = {
      {op("incidentAdd", "", "not json"), false, "Not saved: the note could not be read.", 0},
      {op("incidentAdd", "", note("phishing", " \t\x01\n")), false, "Write a few words about what happened.", 0},
      {op("incidentAdd", "", note("usb", "a stick\nfrom port", " ")), true, "Noted in the incident log, with the time.",
       1},
      {op("incidentAdd", "", note("isolated", "pretending")), true, "Noted in the incident log, with the time.", 2},
      {op("incidentRemove", "2"), false, "That line is no longer in the log.", 2},
      {op("incidentRemove", "-1"), false, "That line is no longer in the log.", 2},
      {op("incidentRemove", "x"), false, "That line is no longer in the log.", 2},
      {op("incidentRemove", " 0"), false, "That line is no longer in the log.", 2},
      {op("incidentRemove", ""), false, "That line is no longer in the log.", 2},
      {op("incidentRemove", "0"), true, "The line was taken out of the log.", 1},
      {op("lessonDone", "Phish"), false, "That lesson is not one of Corvane's.", 1},
      {op("lessonDone", "phish"), true, "Lesson done. The date is kept on this PC.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.Op + " " + c.request.ID + c.request.Text);
    Reply r = core->Handle(c.request);
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_EQ(r.Words, c.words);
    EXPECT_EQ(core->cyber().Incidents.size(), c.lines);
  }
  const Incident& kept = core->cyber().Incidents.front();
  EXPECT_EQ(kept.Kind, "usb");
  EXPECT_EQ(kept.What, "a stick from port");
  EXPECT_EQ(kept.Done, "");
  EXPECT_EQ(kept.At, t.clock->Now()) << "the time is the service's own";

  CyberView v = core->Handle(op("state")).State->Cyber;
  EXPECT_EQ(v.Lessons, (base::Map<std::string>{{"phish", "2026-03-10"}}));
  std::string json = base::json::Encode(v);
  EXPECT_EQ(json, R"({"lessons":{"phish":"2026-03-10"},"incidents":[{"at":")" +
                      base::json::Encode(t.clock->Now()).substr(1) + R"(,"kind":"usb","what":"a stick from port"}]})");

  auto saved = base::json::Decode<CyberFile>(t.files->Get("cyber.json")->bytes);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Incidents, core->cyber().Incidents);
  auto again = Core::New(t.Make());
  EXPECT_EQ(again->cyber().Incidents, core->cyber().Incidents) << "read back at start";
  EXPECT_EQ(again->cyber().Lessons.size(), 1u);
}

TEST(Lessons, WhoMayTakeALineOut) {
  struct Case {
    std::string name;
    std::function<void(TestHost&)> arrange;
    bool ok;
  };
  std::vector<Case> cases = {
      {"no profile", [](TestHost&) {}, true},
      {"admin", [](TestHost& t) { t.files->Put("profile.sealed", ProfileText({}, R"("admin":true)"), true); }, true},
      {"member", [](TestHost& t) { t.files->Put("profile.sealed", ProfileText({}, R"("member":true)"), true); }, true},
      {"managed", [](TestHost& t) { t.files->Put("profile.sealed", ProfileText({}), true); }, false},
      {"unreadable profile", [](TestHost& t) { t.files->unreadable.insert("profile.sealed"); }, false},
      {"settings closed", [](TestHost& t) { t.files->Put("lock.sealed", rampart::NewLock("1234")->JSON(), true); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    t.files->Put("cyber.json", R"({"incidents":[{"at":"2026-03-01T10:00:00Z","kind":"lost","what":"phone"}]})");
    c.arrange(t);
    auto core = Core::New(t.Make());
    Reply r = core->Handle(op("incidentRemove", "0"));
    EXPECT_EQ(r.OK, c.ok);
    EXPECT_FALSE(r.Shut);
    if (!c.ok) {
      EXPECT_EQ(r.Words, "Only this PC's admin, with the settings open, can take a line out of the log.");
    }
    EXPECT_EQ(core->cyber().Incidents.size(), c.ok ? 0u : 1u);
  }
}

TEST(Lessons, FiftyLessonsAndTwoHundredLines) {
  TestHost t;
  auto core = Core::New(t.Make());
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(core->Handle(op("lessonDone", "lesson" + std::to_string(i))).OK);
  EXPECT_EQ(core->Handle(op("lessonDone", "lesson50")).Words, "That lesson is not one of Corvane's.");
  t.clock->Advance(base::hours(48));
  EXPECT_TRUE(core->Handle(op("lessonDone", "lesson7")).OK) << "a stored lesson is renewed";
  EXPECT_EQ(core->cyber().Lessons.at("lesson7"), t.clock->Now());

  for (int i = 0; i < 201; ++i)
    ASSERT_TRUE(core->Handle(op("incidentAdd", "", note("other", "n" + std::to_string(i)))).OK);
  ASSERT_EQ(core->cyber().Incidents.size(), 200u);
  EXPECT_EQ(core->cyber().Incidents.front().What, "n200");
  EXPECT_EQ(core->cyber().Incidents.back().What, "n1") << "the oldest line went";
}

TEST(Lessons, FailedWritesKeepTheChangeInMemory) {
  TestHost t;
  t.files->unwritable.insert("cyber.json");
  auto core = Core::New(t.Make());
  EXPECT_EQ(core->Handle(op("lessonDone", "phish")).Words, "Not saved: Windows did not keep the file.");
  EXPECT_EQ(core->Handle(op("incidentAdd", "", note("money", "card"))).Words,
            "Not saved: Windows did not keep the file.");
  EXPECT_EQ(core->Handle(op("incidentRemove", "0")).Words, "Not saved: Windows did not keep the file.");
  EXPECT_TRUE(core->Handle(op("isolate")).OK) << "the block is what matters";
  CyberView v = core->Handle(op("state")).State->Cyber;
  EXPECT_EQ(v.Lessons.size(), 1u);
  ASSERT_EQ(v.Incidents.size(), 1u);
  EXPECT_EQ(v.Incidents.front().Kind, "isolated");
}

TEST(Lessons, IsolateBlocksEverythingEndsThePauseAndNotesIt) {
  TestHost t;
  auto core = Core::New(t.Make());
  core->book().pausedUntil = t.clock->Now() + base::minutes(5);
  for (std::string text : {"", "  clicked a \x01link "}) {
    Reply r = core->Handle(op("isolate", "", text));
    EXPECT_TRUE(r.OK);
    EXPECT_EQ(r.Words,
              "This PC is isolated: every program is blocked until you turn Block everything off. It is noted in the "
              "incident log.");
  }
  EXPECT_TRUE(core->book().blockAll);
  EXPECT_TRUE(core->book().pausedUntil.IsZero());
  auto saved = rampart::ParseBook(t.files->Get("book.json")->bytes);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->blockAll);
  const auto& log = core->cyber().Incidents;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].What, "Isolated from the network with Isolate this PC.");
  EXPECT_EQ(log[0].What, "clicked a link");
  EXPECT_EQ(log[0].Kind, "isolated");
  EXPECT_EQ(log[0].Done, "Every program was blocked.");
}

TEST(Lessons, ALogWithoutLessonsIsReadBack) {
  TestHost t;
  auto core = Core::New(t.Make());
  ASSERT_TRUE(core->Handle(op("incidentAdd", "", note("lost", "phone"))).OK);
  auto again = Core::New(t.Make());
  ASSERT_EQ(again->cyber().Incidents.size(), 1u) << t.files->Get("cyber.json")->bytes;
  ASSERT_TRUE(again->Handle(op("incidentRemove", "0")).OK);
  auto empty = Core::New(t.Make());
  EXPECT_TRUE(empty->cyber().Incidents.empty()) << t.files->Get("cyber.json")->bytes;
  EXPECT_TRUE(empty->Handle(op("lessonDone", "phish")).OK);
  EXPECT_EQ(Core::New(t.Make())->cyber().Lessons.size(), 1u);
}

TEST(Lessons, DamagedFileStartsEmpty) {
  for (std::string text : {"{not json", R"({"incidents":[{"at":"yesterday"}]})", "[]"}) {
    TestHost t;
    t.files->Put("cyber.json", text);
    auto core = Core::New(t.Make());
    EXPECT_TRUE(core->cyber().Incidents.empty()) << text;
    EXPECT_TRUE(core->cyber().Lessons.empty()) << text;
    EXPECT_EQ(base::json::Encode(core->state().Cyber), R"({"lessons":{},"incidents":null})");
  }
}

}  // namespace lessons_test
}  // namespace windows::core
