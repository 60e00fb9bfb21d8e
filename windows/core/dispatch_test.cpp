#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace dispatch_test {

using windows::core::testing::ProfileText;
using windows::core::testing::TestHost;

constexpr std::string_view AdminOnlyWords = "Only the admin can change the rules on this PC.";
constexpr std::string_view ClosedWords =
    "The settings are closed. Enter the PIN, or a code from the authenticator app, to change this.";

Request op(std::string name, bool on = false) {
  Request r;
  r.Op = std::move(name);
  r.On = on;
  return r;
}

enum class Pc { NoProfile, Admin, Member, Managed, Locked };

void arrange(TestHost& t, Pc pc, bool closed) {
  switch (pc) {
    case Pc::NoProfile: break;
    case Pc::Admin: t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}, R"("admin":true)"), true); break;
    case Pc::Member:
      t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}, R"("member":true)"), true);
      break;
    case Pc::Managed: t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}), true); break;
    case Pc::Locked: t.files->unreadable.insert("profile.sealed"); break;
  }
  if (closed) t.files->Put("lock.sealed", rampart::NewLock("4321")->JSON(), true);
}

// Own: the closed-settings gate, then the operation's own admin rule while the settings are open.
enum class Gate { None, Admin, Closed, Own };

struct OpCase {
  Request request;
  Gate gate;
};

// Every operation name of the service with the gate it passes.
std::vector<OpCase> everyOperation() {
  std::vector<OpCase> ops;
  for (const char* name :
       {"program",    "group",      "move",     "forget",      "answer",       "seaList",    "quiet",
        "study",      "family",     "learn",    "learnedKeep", "learnedBlock", "moveMany",   "quickApply",
        "quickUndo",  "sortApply",  "sortUndo", "pinSet",      "pinRemove",    "authBegin",  "authSave",
        "authRemove", "startupSet", "usbAuto",  "keepNet",     "localNet",     "updateHold", "updatesOpen"}) {
    ops.push_back({op(name), Gate::Admin});
  }
  for (const char* name : {"leave", "sea", "vpn", "server", "enrol", "autoUpdate"}) {
    ops.push_back({op(name), Gate::Closed});
  }
  ops.push_back({op("pause", true), Gate::Own});
  ops.push_back({op("pinRecovery"), Gate::Closed});
  ops.push_back({op("pause", false), Gate::None});
  ops.push_back({op("blockAll", false), Gate::Closed});
  ops.push_back({op("blockAll", true), Gate::None});
  // Switching the firewall off is the operation's own admin rule, like a pause.
  ops.push_back({op("firewall", false), Gate::Own});
  ops.push_back({op("firewall", true), Gate::None});
  for (const char* name :
       {"state",       "notices",        "seen",    "quickStart", "sortPreview", "cleanCost", "lessonDone", "isolate",
        "incidentAdd", "incidentRemove", "pinLock", "pinUnlock",  "codeUnlock",  "pinForgot", "studyBreak", "sites",
        "sync",        "speed",          "order",   "ask",        "update",      "nonsense"}) {
    ops.push_back({op(name), Gate::None});
  }
  // The checks and the system clean pass no gate of the dispatch: the fixes and the clean of
  // Windows' own parts weigh this PC's rights themselves.
  for (const char* name : {"healthCheck", "secureCheck", "secureFix", "usbScan", "pwCheck", "cleanScan", "cleanRun",
                           "cleanFiles", "cleanProgress"}) {
    ops.push_back({op(name), Gate::None});
  }
  return ops;
}

TEST(Dispatch, GatesForEveryOperation) {
  struct PcCase {
    std::string name;
    Pc pc;
    bool mayEdit;
  };
  std::vector<PcCase> pcs = {{"no profile", Pc::NoProfile, true},
                             {"admin", Pc::Admin, true},
                             {"member", Pc::Member, true},
                             {"managed", Pc::Managed, false},
                             {"locked", Pc::Locked, false}};
  for (const PcCase& pc : pcs) {
    for (bool closed : {false, true}) {
      TestHost t;
      arrange(t, pc.pc, closed);
      auto core = Core::New(t.Make());
      ASSERT_EQ(core->mayEdit(), pc.mayEdit) << pc.name;
      for (const OpCase& c : everyOperation()) {
        SCOPED_TRACE(pc.name + (closed ? ", closed: " : ", open: ") + c.request.Op + (c.request.On ? " on" : ""));
        Reply r = core->Handle(c.request);
        if ((c.gate == Gate::Admin || (c.gate == Gate::Own && !closed)) && !pc.mayEdit) {
          EXPECT_FALSE(r.OK);
          EXPECT_FALSE(r.Shut);
          EXPECT_EQ(r.Words, AdminOnlyWords);
        } else if (c.gate != Gate::None && closed) {
          EXPECT_FALSE(r.OK);
          EXPECT_TRUE(r.Shut);
          EXPECT_EQ(r.Words, ClosedWords);
        } else {
          EXPECT_FALSE(r.Shut);
          EXPECT_NE(r.Words, AdminOnlyWords);
          EXPECT_NE(r.Words, ClosedWords);
        }
      }
    }
  }
}

// The gate cases above cover the table exactly: an operation added to the table without its
// gate case, or a case left for an operation the table dropped, fails here.
TEST(Dispatch, TheTableNamesEachOperationOnceAndTheGateCasesCoverIt) {
  std::set<std::string> inTable;
  for (const Operation& o : Core::Operations()) {
    EXPECT_TRUE(inTable.insert(std::string(o.Name)).second) << "named twice: " << o.Name;
    EXPECT_NE(o.Run, nullptr) << o.Name;
    EXPECT_EQ(Core::FindOperation(o.Name), &o);
  }
  std::set<std::string> inCases;
  for (const OpCase& c : everyOperation()) inCases.insert(c.request.Op);
  inCases.erase("nonsense");
  EXPECT_EQ(inTable, inCases);
  EXPECT_EQ(Core::FindOperation("nonsense"), nullptr);
  EXPECT_EQ(Core::FindOperation(""), nullptr);
  EXPECT_EQ(Core::FindOperation("State"), nullptr);
}

// Every name of the table reaches an operation; a name outside it, however close, is refused
// with the screen state as before. The page's frequent calls and the system clean carry no
// state; everything else does.
TEST(Dispatch, EveryOperationIsUnderstoodAndAnUnknownNameIsNot) {
  TestHost t;
  auto core = Core::New(t.Make());
  for (const Operation& o : Core::Operations()) {
    SCOPED_TRACE(std::string(o.Name));
    Reply r = core->Handle(op(std::string(o.Name)));
    EXPECT_NE(r.Words, NotUnderstood);
    EXPECT_EQ(r.State.has_value(), o.Where != Lane::LockedBare && o.Where != Lane::Apart && o.Where != Lane::Glance);
  }
  for (const char* name : {"nonsense", "", "State", "pin", "cleanscan", "sync "}) {
    SCOPED_TRACE(name);
    Reply r = core->Handle(op(name));
    EXPECT_FALSE(r.OK);
    EXPECT_FALSE(r.Shut);
    EXPECT_EQ(r.Words, NotUnderstood);
    EXPECT_TRUE(r.State.has_value());
  }
}

// A book with one program, one waiting program and one waiting copy of a known program.
std::string waitingBook() {
  rampart::Book b = rampart::NewBook();
  EXPECT_TRUE(b.Add("win:app.exe", "app.exe", "\\device\\harddiskvolume3\\apps\\app.exe", "other"));
  b.newPrograms.push_back({"win:new.exe", "new.exe", "\\device\\harddiskvolume3\\new\\new.exe", {}, false});
  b.newPrograms.push_back({"win:app.exe", "app.exe", "\\device\\harddiskvolume3\\copy\\app.exe", {}, true});
  b.newPrograms.push_back({"win:other.exe", "other.exe", "\\device\\harddiskvolume3\\o\\other.exe", {}, false});
  b.newPrograms.push_back({"win:app.exe", "app.exe", "\\device\\harddiskvolume3\\copy2\\app.exe", {}, true});
  return b.JSON();
}

TEST(Dispatch, RuleEditSentences) {
  TestHost t;
  t.files->Put("book.json", waitingBook());
  auto core = Core::New(t.Make());
  auto with = [](Request r, auto edit) {
    edit(r);
    return r;
  };
  struct Case {
    Request request;
    bool ok;
    std::string words;
  };
  std::vector<Case> cases = {
      {with(op("program"), [](Request& r) { r.ID = "win:app.exe", r.Allow = "Yes"; }), false,
       "Choose Allow, Block or Same as group."},
      {with(op("program"), [](Request& r) { r.ID = "win:none.exe", r.Allow = "yes"; }), false,
       "This program is not in the list."},
      {with(op("program"), [](Request& r) { r.ID = "win:app.exe", r.Allow = "yes"; }), true, ""},
      {with(op("move"), [](Request& r) { r.ID = "win:app.exe", r.Group = "nowhere"; }), false,
       "This program or group is not in the list."},
      {with(op("move"), [](Request& r) { r.ID = "win:app.exe", r.Group = "games"; }), true, ""},
      {with(op("group"), [](Request& r) { r.Group = "nowhere"; }), false, ""},
      {with(op("forget"), [](Request& r) { r.ID = "win:never.exe"; }), true,
       "Removed from the list. If it connects again it will be a new program."},
      {with(op("answer"), [](Request& r) { r.Path = "\\device\\harddiskvolume3\\gone.exe", r.Allow = "yes"; }), false,
       "This program is no longer waiting."},
      {with(op("answer"), [](Request& r) { r.Path = "\\device\\harddiskvolume3\\new\\new.exe", r.Allow = "yes"; }),
       true, "new.exe is allowed."},
      {with(op("answer"), [](Request& r) { r.Path = "\\device\\harddiskvolume3\\o\\other.exe", r.Allow = "no"; }), true,
       "other.exe stays blocked."},
      {with(op("answer"), [](Request& r) { r.Path = "\\device\\harddiskvolume3\\copy\\app.exe", r.Allow = "yes"; }),
       true, "This folder is accepted for app.exe. Its rule did not change."},
      {with(op("answer"), [](Request& r) { r.Path = "\\device\\harddiskvolume3\\copy2\\app.exe", r.Allow = "x"; }),
       true, "This copy of app.exe is not accepted. If it tries again, it is blocked and asked about again."},
      {with(op("quiet"), [](Request& r) { r.Text = "[1,2"; }), false, "That Quiet hours setting cannot be read."},
      {with(op("study"), [](Request& r) { r.Text = "not json"; }), false, "That Study time setting cannot be read."},
      {with(op("quiet"), [](Request& r) { r.Text = R"({"on":true,"windows":[{"from":1320,"to":420,"days":[9]}]})"; }),
       false, "Not saved: "},
      {with(op("quiet"), [](Request& r) { r.Text = R"({"on":true,"windows":[{"from":1320,"to":420,"days":[1]}]})"; }),
       true, "Quiet hours saved."},
      {with(op("study"),
            [](Request& r) {
              r.Text = R"({"on":false,"name":" Homework ","windows":[{"from":960,"to":1080,"days":[1]}]})";
            }),
       true, "Homework saved. It is switched off."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.Op + " " + c.request.ID + c.request.Path + c.request.Text);
    Reply r = core->Handle(c.request);
    EXPECT_EQ(r.OK, c.ok) << r.Words;
    if (c.words.ends_with(": ")) {
      EXPECT_TRUE(r.Words.starts_with(c.words) && r.Words.ends_with(".")) << r.Words;
    } else if (!c.words.empty() || c.ok) {
      EXPECT_EQ(r.Words, c.words);
    }
  }
  EXPECT_EQ(core->book().rules.apps.at("win:app.exe").group, "games");
  EXPECT_EQ(core->book().rules.apps.at("win:app.exe").wifi, true);
}

TEST(Dispatch, RefusedPlanKeepsTheOldOneAndStudyDropsItsLimit) {
  TestHost t;
  auto core = Core::New(t.Make());
  Request good = op("quiet");
  good.Text = R"({"on":true,"windows":[{"from":1320,"to":420,"days":[1,2]}]})";
  ASSERT_TRUE(core->Handle(good).OK);
  Request bad = op("quiet");
  bad.Text = R"({"on":true,"windows":[{"from":5000,"to":420,"days":[1]}]})";
  EXPECT_FALSE(core->Handle(bad).OK);
  ASSERT_TRUE(core->book().rules.quiet);
  EXPECT_EQ(core->book().rules.quiet->windows.front().from, 1320);

  Request study = op("study");
  study.Text = R"({"on":true,"limitMin":90,"extra":true,"windows":[{"from":960,"to":1080,"days":[1]}]})";
  ASSERT_TRUE(core->Handle(study).OK);
  auto saved = rampart::ParseBook(t.files->Get("book.json")->bytes);
  ASSERT_TRUE(saved && saved->rules.study);
  EXPECT_EQ(saved->rules.study->limitMin, 0);
  EXPECT_FALSE(saved->rules.study->extra);
}

TEST(Dispatch, AnEditLaysOnePlanAndARefusalNone) {
  TestHost t;
  t.files->Put("book.json", waitingBook());
  auto core = Core::New(t.Make());
  t.journal->Take();
  Request allow = op("program");
  allow.ID = "win:app.exe";
  allow.Allow = "no";
  ASSERT_TRUE(core->Handle(allow).OK);
  EXPECT_EQ(t.journal->Take(), std::vector<std::string>{"Apply"});
  bool blocksApp = std::any_of(t.wall->laid.begin(), t.wall->laid.end(), [](const rampart::Filter& f) {
    return f.App == "\\device\\harddiskvolume3\\apps\\app.exe" && !f.Permit;
  });
  bool permitsApp = std::any_of(t.wall->laid.begin(), t.wall->laid.end(), [](const rampart::Filter& f) {
    return f.App == "\\device\\harddiskvolume3\\apps\\app.exe" && f.Permit;
  });
  EXPECT_FALSE(permitsApp);
  (void)blocksApp;
  allow.Allow = "always";
  EXPECT_FALSE(core->Handle(allow).OK);
  EXPECT_TRUE(t.journal->Take().empty()) << "a refused edit makes no call";
}

}  // namespace dispatch_test
}  // namespace windows::core
