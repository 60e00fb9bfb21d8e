#include <gtest/gtest.h>

#include "base/json.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace quick_start_test {

using windows::core::testing::ProfileText;
using windows::core::testing::TestHost;

constexpr std::string_view Volume = "\\device\\harddiskvolume3";
constexpr uint64_t MiB = 1024 * 1024;

Request op(std::string name, std::vector<std::string> list = {}) {
  Request r;
  r.Op = std::move(name);
  r.List = std::move(list);
  return r;
}

// A book past learning with the programs (file name, group) under a folder of their own.
rampart::Book bookOf(std::initializer_list<std::pair<std::string, std::string>> programs) {
  rampart::Book b = rampart::NewBook();
  for (const auto& [name, group] : programs) {
    EXPECT_TRUE(b.Add("win:" + name, name, std::string(Volume) + "\\apps\\" + name, group));
  }
  return b;
}

// seen.json with watching since `since` and the programs' last sightings.
std::string seenText(base::Time since, std::initializer_list<std::pair<std::string, base::Time>> last) {
  SeenFile f = EmptySeen();
  f.Since = since;
  for (const auto& [id, at] : last) f.Last["win:" + id] = at;
  return base::json::Encode(f);
}

// usage.json: per day key, per program, the bytes received and sent.
struct Use {
  std::string day;
  std::string name;
  uint64_t rx, tx;
};
std::string usageText(std::initializer_list<Use> uses) {
  base::json::Value days = base::json::Value::object();
  for (const Use& u : uses) days[u.day]["win:" + u.name] = {u.rx, u.tx};
  return base::json::Write(base::json::Value{{"days", days}});
}

std::unique_ptr<Core> started(TestHost& t) {
  Host h = t.Make();
  h.Traffic = [] { return TrafficTake{}; };
  return Core::New(std::move(h));
}

QuickView quickOf(const Reply& r) {
  auto v = base::json::Decode<QuickView>(r.Quick.text);
  EXPECT_TRUE(v) << r.Quick.text;
  return v ? *v : QuickView{};
}

const engine::rules::App& entry(const Core& core, const std::string& name) {
  return core.book().rules.apps.at("win:" + name);
}

struct Networks {
  std::optional<bool> wifi, mobile, roaming;
  bool operator==(const Networks&) const = default;
};
Networks networksOf(const engine::rules::App& a) { return {a.wifi, a.mobile, a.roaming}; }

TEST(QuickStart, EveryProgramGetsItsKindFromSeededFiles) {
  TestHost t;
  base::Time now = t.clock->Now();
  auto ago = [&](base::Duration d) { return now - d; };
  auto day = [&](int back) { return base::DayKey(now - base::hours(24 * back)); };
  rampart::Book b = bookOf({{"corvane.exe", "other"},
                            {"svchost.exe", "system"},
                            {"whatsapp.exe", "social"},
                            {"mybank.exe", "banking"},
                            {"muted.exe", "other"},
                            {"game.exe", "games"},
                            {"lent.exe", "games"},
                            {"daily.exe", "work"},
                            {"twoday.exe", "work"},
                            {"weekly.exe", "work"},
                            {"month.exe", "work"},
                            {"old.exe", "work"},
                            {"heavy.exe", "other"},
                            {"light.exe", "other"},
                            {"nobody.exe", "other"},
                            {"onedrive.exe", "work"}});
  b.rules.apps["win:muted.exe"].wifi = false;
  b.rules.apps["win:muted.exe"].mobile = true;
  b.rules.groups["games"].wifi = false;
  b.temp["win:lent.exe"] = now + base::hours(1);
  b.pausedUntil = now + base::minutes(10);  // a pause lets everything through, but rests nothing less
  b.rules.apps.erase("win:nobody.exe");
  t.files->Put("book.json", b.JSON());
  t.files->Put("seen.json", seenText(ago(base::hours(24 * 20)), {{"daily.exe", ago(base::hours(1))},
                                                                 {"twoday.exe", ago(base::hours(71))},
                                                                 {"weekly.exe", ago(base::hours(24 * 5))},
                                                                 {"month.exe", ago(base::hours(24 * 13 + 23))},
                                                                 {"old.exe", ago(base::hours(24 * 14))}}));
  t.files->Put("usage.json", usageText({{day(0), "heavy.exe", 3 * MiB - 10, 10},
                                        {day(13), "lent.exe", MiB, MiB},
                                        {day(3), "old.exe", 2 * MiB, 0},
                                        {day(1), "light.exe", 100 * 1024, 0},
                                        {day(14), "light.exe", 5 * MiB, 0},  // before the fortnight
                                        {day(2), "weekly.exe", 300, 200},
                                        {day(0), "game.exe", 9 * MiB, 0}}));
  auto core = started(t);
  Reply r = core->Handle(op("quickStart"));
  ASSERT_TRUE(r.OK);
  ASSERT_TRUE(r.State);
  QuickView v = quickOf(r);
  EXPECT_EQ(v.Watching, 20);
  EXPECT_EQ(v.Since, "18 Feb 2026");
  EXPECT_FALSE(v.CanUndo);

  struct Want {
    std::string name, kind, keep;
    int64_t days;
    uint64_t bytes;
  };
  const std::string resting = "Already resting";
  // In the order the page lists them: by kind, then most data first, then by name.
  std::vector<Want> want = {
      {"heavy.exe", "suggested", "", -1, 3 * MiB},
      {"lent.exe", "suggested", "", -1, 2 * MiB},  // its temporary allowance lets it out
      {"old.exe", "suggested", "", 14, 2 * MiB},
      {"light.exe", "quiet", "", -1, 100 * 1024},
      {"onedrive.exe", "quiet", "", -1, 0},
      {"weekly.exe", "sometimes", "", 5, 500},
      {"month.exe", "sometimes", "", 13, 0},
      {"daily.exe", "often", "", 0, 0},
      {"twoday.exe", "often", "", 2, 0},
      {"game.exe", "kept", resting, -1, 9 * MiB},  // its group rests on Wi-Fi
      {"corvane.exe", "kept", "Corvane itself", -1, 0},
      {"muted.exe", "kept", resting, -1, 0},  // its own Wi-Fi switch is off
      {"mybank.exe", "kept", "Banking or trading program: always kept on", -1, 0},
      {"nobody.exe", "kept", resting, -1, 0},  // no rule entry, and new programs are blocked
      {"svchost.exe", "kept", "Part of Windows that other programs need", -1, 0},
      {"whatsapp.exe", "kept", "Messaging program: messages keep arriving", -1, 0},
  };
  ASSERT_EQ(v.Rows.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    const QuickRow& row = v.Rows[i];
    EXPECT_EQ(row.Name, want[i].name);
    EXPECT_EQ(row.ID, "win:" + want[i].name);
    EXPECT_EQ(row.Kind, want[i].kind);
    EXPECT_EQ(row.Keep, want[i].keep);
    EXPECT_EQ(row.Days, want[i].days);
    EXPECT_EQ(row.Bytes, want[i].bytes);
  }
  EXPECT_EQ(v.Rows[4].Note, "Microsoft OneDrive. It goes online for sync and backup.");
  EXPECT_EQ(v.Rows[4].Group, "work");
  EXPECT_EQ(v.Rows[0].Note, "Program.");
  EXPECT_EQ(v.Rows[13].Group, "other");
}

TEST(QuickStart, EarlyInTheWatchEveryUnseenProgramIsSometimes) {
  struct Case {
    std::string name;
    int sinceDaysAgo;  // -1: nothing seen yet
    std::string kind;
    int64_t watching;
  } cases[] = {
      {"nothing seen", -1, "sometimes", -1},
      {"first day", 0, "sometimes", 0},
      {"third day", 2, "sometimes", 2},
      {"three whole days", 3, "suggested", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    base::Time now = t.clock->Now();
    t.files->Put("book.json", bookOf({{"heavy.exe", "other"}}).JSON());
    if (c.sinceDaysAgo >= 0) t.files->Put("seen.json", seenText(now - base::hours(24 * c.sinceDaysAgo), {}));
    t.files->Put("usage.json", usageText({{base::DayKey(now), "heavy.exe", 2 * MiB, 0}}));
    auto core = started(t);
    QuickView v = quickOf(core->Handle(op("quickStart")));
    EXPECT_EQ(v.Watching, c.watching);
    ASSERT_EQ(v.Rows.size(), 1u);
    EXPECT_EQ(v.Rows[0].Kind, c.kind);
  }
}

TEST(QuickStart, ViewAsThePageReadsIt) {
  TestHost t;
  base::Time now = t.clock->Now();
  t.files->Put("book.json", bookOf({{"heavy.exe", "other"}}).JSON());
  auto core = started(t);
  EXPECT_EQ(core->Handle(op("quickStart")).Quick.text,
            R"({"watching":-1,"rows":[{"id":"win:heavy.exe","name":"heavy.exe","group":"other","kind":"sometimes",)"
            R"("days":-1,"bytes":0,"note":"Program."}],"canUndo":false})");
  t.files->Put("seen.json", seenText(base::Time::FromCivil(2026, 3, 6, 23, 30, 0, 0, -3600), {}));
  t.files->Put("book.json", bookOf({}).JSON());
  core = started(t);
  // Shown on the day of the service's own clock, which here is a day later than the stamp's own zone.
  t.clock->Set(now.In(3600));
  EXPECT_EQ(core->Handle(op("quickStart")).Quick.text,
            R"({"watching":3,"since":"7 Mar 2026","rows":[],"canUndo":false})");
}

// A book with programs of every sort that apply meets, and seen.json watching for 20 days.
struct Seeded {
  TestHost t;
  explicit Seeded(bool newAppsAllowed = false) {
    base::Time now = t.clock->Now();
    rampart::Book b = bookOf({{"heavy.exe", "other"},
                              {"light.exe", "other"},
                              {"daily.exe", "work"},
                              {"svchost.exe", "system"},
                              {"nobody.exe", "other"}});
    b.rules.apps["win:heavy.exe"].mobile = true;  // Wi-Fi and roaming are left to the group
    b.rules.apps["win:light.exe"].wifi = true;
    b.rules.apps.erase("win:nobody.exe");
    b.rules.newAppAllowed = newAppsAllowed;
    t.files->Put("book.json", b.JSON());
    t.files->Put("seen.json", seenText(now - base::hours(24 * 20), {{"daily.exe", now}}));
    t.files->Put("usage.json", usageText({{base::DayKey(now), "heavy.exe", 2 * MiB, 0}}));
  }
};

TEST(QuickStart, ApplyAndUndoAcrossARestart) {
  Seeded s;
  TestHost& t = s.t;
  auto core = started(t);
  Reply r = core->Handle(
      op("quickApply", {"win:heavy.exe", "win:light.exe", "win:daily.exe", "win:svchost.exe", "win:gone.exe"}));
  ASSERT_TRUE(r.OK) << r.Words;
  EXPECT_EQ(r.Words, "Quick start: 2 programs blocked. Undo puts them back.");
  QuickView v = quickOf(r);
  EXPECT_TRUE(v.CanUndo);
  for (const QuickRow& row : v.Rows) {
    if (row.ID == "win:heavy.exe" || row.ID == "win:light.exe") {
      EXPECT_EQ(row.Keep, "Already resting");
    }
  }
  EXPECT_EQ(networksOf(entry(*core, "heavy.exe")), (Networks{false, false, false}));
  EXPECT_EQ(entry(*core, "heavy.exe").group, "other");
  EXPECT_EQ(networksOf(entry(*core, "daily.exe")), Networks{});
  EXPECT_EQ(t.files->Get("seen.json")->bytes,
            R"({"since":"2026-02-18T12:00:00Z","last":{"win:daily.exe":"2026-03-10T12:00:00Z"},)"
            R"("undo":{"win:heavy.exe":{"group":"other","mobile":true},"win:light.exe":{"group":"other","wifi":true}},)"
            R"("undoAt":"2026-03-10T12:00:00Z"})");
  core->Close();

  t.clock->Advance(base::hours(1));
  core = started(t);
  EXPECT_EQ(networksOf(entry(*core, "light.exe")), (Networks{false, false, false}));
  EXPECT_TRUE(quickOf(core->Handle(op("quickStart"))).CanUndo);
  r = core->Handle(op("quickUndo"));
  ASSERT_TRUE(r.OK);
  EXPECT_EQ(r.Words, "Last change undone.");
  EXPECT_FALSE(quickOf(r).CanUndo);
  EXPECT_EQ(networksOf(entry(*core, "heavy.exe")), (Networks{std::nullopt, true, std::nullopt}));
  EXPECT_EQ(networksOf(entry(*core, "light.exe")), (Networks{true, std::nullopt, std::nullopt}));
  EXPECT_EQ(t.files->Get("seen.json")->bytes.find("undo\":{"), std::string::npos);
  core->Close();

  core = started(t);
  EXPECT_EQ(networksOf(entry(*core, "heavy.exe")), (Networks{std::nullopt, true, std::nullopt}));
  r = core->Handle(op("quickUndo"));
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Words, "There is nothing to undo.");
}

// Quick start blocks, counts and keeps for undo only the programs whose switches it really
// changed: a program without a rule entry follows the rule for new programs and is left alone.
TEST(QuickStart, OnlyRealChangesAreCountedAndUndone) {
  struct Case {
    std::string name;
    bool newAppsAllowed;
    std::vector<std::string> list;
    std::string words;  // empty: refused with "Tick at least one program."
  } cases[] = {
      {"no rule entry alone", true, {"win:nobody.exe"}, ""},
      {"no rule entry beside a real one",
       true,
       {"win:nobody.exe", "win:heavy.exe"},
       "Quick start: 1 program blocked. Undo puts it back."},
      {"ticked twice", false, {"win:heavy.exe", "win:heavy.exe"}, "Quick start: 1 program blocked. Undo puts it back."},
      {"only often and kept", false, {"win:daily.exe", "win:svchost.exe"}, ""},
      {"nothing ticked", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seeded s(c.newAppsAllowed);
    auto core = started(s.t);
    std::string seenBefore = s.t.files->Get("seen.json")->bytes;
    QuickView before = quickOf(core->Handle(op("quickStart")));
    if (c.newAppsAllowed) {
      auto nobody = std::find_if(before.Rows.begin(), before.Rows.end(),
                                 [](const QuickRow& row) { return row.ID == "win:nobody.exe"; });
      ASSERT_NE(nobody, before.Rows.end());
      EXPECT_TRUE(Offered(*nobody));  // offered, since it goes online now
    }
    Reply r = core->Handle(op("quickApply", c.list));
    EXPECT_FALSE(core->book().rules.apps.contains("win:nobody.exe"));
    if (c.words.empty()) {
      EXPECT_FALSE(r.OK);
      EXPECT_EQ(r.Words, "Tick at least one program.");
      EXPECT_TRUE(r.Quick.text.empty());
      EXPECT_EQ(s.t.files->Get("seen.json")->bytes, seenBefore);
      EXPECT_EQ(networksOf(entry(*core, "heavy.exe")), (Networks{std::nullopt, true, std::nullopt}));
      EXPECT_EQ(core->Handle(op("quickUndo")).Words, "There is nothing to undo.");
      continue;
    }
    EXPECT_TRUE(r.OK);
    EXPECT_EQ(r.Words, c.words);
    EXPECT_EQ(core->seen().Undo.size(), 1u);
    EXPECT_TRUE(core->Handle(op("quickUndo")).OK);
    EXPECT_EQ(networksOf(entry(*core, "heavy.exe")), (Networks{std::nullopt, true, std::nullopt}));
    EXPECT_FALSE(core->book().rules.apps.contains("win:nobody.exe"));
  }
}

TEST(QuickStart, ANewApplyReplacesTheEarlierUndo) {
  Seeded s;
  auto core = started(s.t);
  ASSERT_TRUE(core->Handle(op("quickApply", {"win:heavy.exe"})).OK);
  ASSERT_TRUE(core->Handle(op("quickApply", {"win:light.exe"})).OK);
  ASSERT_TRUE(core->Handle(op("quickUndo")).OK);
  EXPECT_EQ(networksOf(entry(*core, "light.exe")), (Networks{true, std::nullopt, std::nullopt}));
  EXPECT_EQ(networksOf(entry(*core, "heavy.exe")), (Networks{false, false, false}));
}

TEST(QuickStart, UndoSkipsAProgramForgottenMeanwhile) {
  Seeded s;
  auto core = started(s.t);
  ASSERT_TRUE(core->Handle(op("quickApply", {"win:heavy.exe", "win:light.exe"})).OK);
  core->book().Forget("win:heavy.exe");
  Reply r = core->Handle(op("quickUndo"));
  EXPECT_TRUE(r.OK);
  EXPECT_FALSE(core->book().rules.apps.contains("win:heavy.exe"));
  EXPECT_EQ(networksOf(entry(*core, "light.exe")), (Networks{true, std::nullopt, std::nullopt}));
}

TEST(QuickStart, GatesOfAManagedPC) {
  struct Case {
    std::string op;
    bool ok;
  } cases[] = {{"quickStart", true}, {"quickApply", false}, {"quickUndo", false}, {"seen", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    Seeded s;
    s.t.files->Put("profile.sealed", ProfileText({"1.2.3.4:51820"}), true);
    auto core = started(s.t);
    Request r = op(c.op, {"win:heavy.exe"});
    r.ID = "win:heavy.exe";
    Reply reply = core->Handle(r);
    EXPECT_EQ(reply.OK, c.ok);
    if (!c.ok) {
      EXPECT_EQ(reply.Words, "Only the admin can change the rules on this PC.");
    }
    EXPECT_EQ(networksOf(entry(*core, "heavy.exe")), (Networks{std::nullopt, true, std::nullopt}));
  }
}

}  // namespace quick_start_test
}  // namespace windows::core
