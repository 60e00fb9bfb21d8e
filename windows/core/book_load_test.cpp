#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"
#include "windows/rampart/filter_plan.h"

namespace windows::core {
namespace book_load_test {

using ::testing::Contains;
using windows::core::testing::ProfileText;
using windows::core::testing::TestHost;

constexpr std::string_view Damaged = "{ \"rules\": dama";

// The user's own book: the VPN on, and a switch the starting book never has.
std::string usersBook(bool vpnOn) {
  rampart::Book b = rampart::NewBook();
  EXPECT_TRUE(b.Add("win:system", "system", "system", "system"));
  b.vpnOn = vpnOn;
  b.usbScan = true;
  return b.JSON();
}

std::vector<std::string> standingKeys(const std::vector<rampart::Filter>& plan) {
  std::vector<std::string> out;
  for (const rampart::Filter& f : plan) {
    if (f.Hold) out.push_back(f.Key);
  }
  return out;
}

// How book.json fails to be read, set up on the test host; `heal` makes it readable again
// with the given text.
struct Fault {
  std::string name;
  std::function<void(TestHost&, Host&)> arrange;
  std::function<void(TestHost&, const std::string&)> heal;
  std::string why;  // the note's first sentence
};

std::vector<Fault> faults() {
  auto putBack = [](TestHost& t, const std::string& text) {
    t.files->unreadable.clear();
    t.files->Put("book.json", text);
  };
  return {
      {"damaged", [](TestHost& t, Host&) { t.files->Put("book.json", std::string(Damaged)); }, putBack,
       std::string(BookDamaged)},
      {"I/O error",
       [](TestHost& t, Host&) {
         t.files->Put("book.json", usersBook(true));
         t.files->unreadable.insert("book.json");
       },
       putBack, "Windows could not read the saved rules in book.json."},
      {"access denied",
       [](TestHost& t, Host& h) {
         t.files->Put("book.json", usersBook(true));
         auto files = t.files;
         auto denied = std::make_shared<bool>(true);
         h.Read = [files, denied](std::string_view name, Sealed sealed) -> base::Result<std::string> {
           if (name == BookFile && files->Get("book.json")->bytes == usersBook(true)) {
             return std::unexpected(base::Error("open: access is denied", base::ErrorKind::AccessDenied));
           }
           return files->Read(name, sealed == Sealed::Yes);
         };
       },
       putBack, "Windows did not let Corvane read the saved rules in book.json."},
  };
}

// A book that cannot be read after a run with the VPN on: the standing kill switch that run
// left stays laid, book.json is never written, the state says why; the user's book is back at
// the first read 30 s later that succeeds. Without a standing kill switch the VPN stays off.
TEST(CoreBookLost, TheStandingSetStaysAndTheFileIsLeftAloneUntilItReads) {
  const std::vector<std::string> fullStanding = {"h:self",     "h:dhcp",   "h:dhcp6",    "h:nd-local",
                                                 "h:nd-group", "h:server", "h:tunnel:0", "h:stop"};
  for (const Fault& f : faults()) {
    for (bool laid : {true, false}) {
      SCOPED_TRACE(f.name + (laid ? ", standing kill switch laid" : ", none laid"));
      TestHost t;
      t.wall->standing = laid;
      t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}, R"("member":true)"), true);
      Host h = t.Make();
      f.arrange(t, h);
      const std::optional<std::string> before =
          t.files->Get("book.json") ? std::optional(t.files->Get("book.json")->bytes) : std::nullopt;
      auto core = Core::New(std::move(h));

      EXPECT_TRUE(core->bookLost());
      EXPECT_EQ(core->book().vpnOn, laid);
      EXPECT_EQ(standingKeys(t.wall->laid), laid ? fullStanding : std::vector<std::string>{});
      EXPECT_EQ(t.link->up, laid) << "the tunnel comes up with the kept kill switch";
      std::string note = f.why + " " + std::string(BookLeftAlone) +
                         (laid ? " " + std::string(BookKillKept) + " " + std::string(BookChooseOff)
                               : " " + std::string(BookChooseEither));
      EXPECT_EQ(core->bookNote(), note);
      EXPECT_TRUE(core->state().BookUnreadable);
      Reply notices = core->Handle(Request{.Op = "notices"});
      EXPECT_THAT(notices.Notices, Contains(Notice{1, note}));

      // Changes are not saved meanwhile, and the tick's own saves write nothing either.
      Reply refused = core->Handle(Request{.Op = "localNet", .On = true});
      EXPECT_FALSE(refused.OK);
      EXPECT_EQ(refused.Words, BookNotSaved);
      EXPECT_FALSE(core->book().localNet);
      t.clock->Advance(base::seconds(29));
      core->Tick();
      EXPECT_TRUE(core->bookLost());
      EXPECT_EQ(t.files->Get("book.json") ? std::optional(t.files->Get("book.json")->bytes) : std::nullopt, before);
      EXPECT_EQ(standingKeys(t.wall->laid).empty(), !laid) << "the tick keeps the switch";

      // Readable again: the user's book is in use at the next read.
      f.heal(t, usersBook(false));
      core->Tick();
      EXPECT_TRUE(core->bookLost()) << "read again before 30 s had passed";
      t.clock->Advance(base::seconds(1));
      core->Tick();
      EXPECT_FALSE(core->bookLost());
      EXPECT_TRUE(core->book().usbScan) << "the user's book";
      EXPECT_FALSE(core->book().vpnOn);
      EXPECT_EQ(core->bookNote(), "");
      EXPECT_FALSE(core->state().BookUnreadable);
      EXPECT_THAT(core->Handle(Request{.Op = "notices"}).Notices, Contains(::testing::Field(&Notice::Text, BookBack)));
      EXPECT_TRUE(standingKeys(t.wall->laid).empty()) << "the user's book says off";
      EXPECT_EQ(t.files->Get("book.json")->bytes, usersBook(false));
      Reply saved = core->Handle(Request{.Op = "localNet", .On = true});
      EXPECT_TRUE(saved.OK) << saved.Words;
      EXPECT_TRUE(rampart::ParseBook(t.files->Get("book.json")->bytes)->localNet);
    }
  }
}

// Switching the VPN off on purpose is the user's choice of the starting rules: they are saved
// from then on, and the standing kill switch goes only after book.json says off.
TEST(CoreBookLost, SwitchingTheVpnStartsAgainWithTheStartingRules) {
  for (const Fault& f : faults()) {
    SCOPED_TRACE(f.name);
    TestHost t;
    t.wall->standing = true;
    t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}, R"("member":true)"), true);
    Host h = t.Make();
    f.arrange(t, h);
    h.Write = [t = &t](std::string_view name, std::string_view bytes, Sealed sealed) {
      t->journal->Add("Write " + std::string(name));
      return t->files->Write(name, bytes, sealed == Sealed::Yes);
    };
    auto core = Core::New(std::move(h));
    t.files->unreadable.clear();
    t.journal->Take();
    Reply off = core->Handle(Request{.Op = "vpn", .On = false});
    EXPECT_TRUE(off.OK) << off.Words;
    EXPECT_FALSE(core->bookLost());
    EXPECT_EQ(core->bookNote(), rampart::UnreadableBookNote);
    EXPECT_FALSE(core->state().BookUnreadable) << "the note now tells of the start, not of a file that cannot be read";
    std::vector<std::string> calls = t.journal->Take();
    auto written = std::ranges::find(calls, "Write book.json");
    ASSERT_NE(written, calls.end());
    EXPECT_NE(std::find(written, calls.end(), "Apply"), calls.end()) << "the switch went before the file said off";
    auto saved = rampart::ParseBook(t.files->Get("book.json")->bytes);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->vpnOn);
    EXPECT_TRUE(standingKeys(t.wall->laid).empty());
  }
}

// A PC without a VPN profile cannot switch the VPN on, so its way to the starting rules is the
// VPN off, which it already is: that is taken as the choice, saved, and the state stops saying
// that book.json cannot be read. Switching on is refused and leaves the file as it is.
TEST(CoreBookLost, WithoutAProfileTheVpnOffStartsAgain) {
  for (const Fault& f : faults()) {
    SCOPED_TRACE(f.name);
    TestHost t;
    Host h = t.Make();
    f.arrange(t, h);
    const std::string before = t.files->Get("book.json")->bytes;
    auto core = Core::New(std::move(h));
    ASSERT_TRUE(core->state().BookUnreadable);
    EXPECT_FALSE(core->state().Enrolled);
    EXPECT_FALSE(core->book().vpnOn);

    Reply on = core->Handle(Request{.Op = "vpn", .On = true});
    EXPECT_FALSE(on.OK);
    EXPECT_EQ(on.Words, "Add this PC with an invite from the admin first.");
    EXPECT_TRUE(core->state().BookUnreadable);
    EXPECT_EQ(t.files->Get("book.json")->bytes, before);

    t.files->unreadable.clear();
    Reply off = core->Handle(Request{.Op = "vpn", .On = false});
    EXPECT_TRUE(off.OK) << off.Words;
    EXPECT_EQ(off.Words, "The VPN is off.");
    State s = core->state();
    EXPECT_FALSE(s.BookUnreadable);
    EXPECT_EQ(s.BookNote, rampart::UnreadableBookNote);
    auto saved = rampart::ParseBook(t.files->Get("book.json")->bytes);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->vpnOn);
    EXPECT_FALSE(saved->usbScan) << "the starting rules, not the user's";
    Reply later = core->Handle(Request{.Op = "localNet", .On = true});
    EXPECT_TRUE(later.OK) << later.Words;
  }
}

// A damaged book's bytes are kept at once. The first copy stays through later damages, which
// go to the latest copy; the same damage again writes nothing. While no copy can be kept,
// nothing replaces book.json, not even the user's choice.
TEST(CoreBookLost, DamagedCopiesKeepTheFirstAndTheLatest) {
  TestHost t;
  t.files->Put("book.json", "damage one");
  auto first = Core::New(t.Make());
  EXPECT_EQ(t.files->Get("book.json.damaged")->bytes, "damage one");
  EXPECT_THAT(first->Handle(Request{.Op = "notices"}).Notices,
              Contains(::testing::Field(&Notice::Text, DamagedBookKept("book.json.damaged"))));
  first->Close();

  struct Step {
    std::string damage;
    std::string latest;  // the latest copy after a start with that damage; empty: none
  };
  const std::vector<Step> steps = {{"damage one", ""},
                                   {"damage two", "damage two"},
                                   {"damage three", "damage three"},
                                   {"damage three", "damage three"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.damage);
    t.files->Put("book.json", s.damage);
    int writes = t.files->writes;
    auto core = Core::New(t.Make());
    EXPECT_EQ(t.files->Get("book.json.damaged")->bytes, "damage one");
    auto latest = t.files->Get("book.json.damaged.latest");
    EXPECT_EQ(latest ? latest->bytes : "", s.latest);
    if (s.damage == "damage one" || (s.damage == "damage three" && &s == &steps.back())) {
      EXPECT_EQ(t.files->writes, writes) << "a damage already kept is not written again";
    }
    EXPECT_EQ(t.files->Get("book.json")->bytes, s.damage);
    core->Close();
  }

  // A copy that cannot be written: the user's choice is not saved, and book.json stays.
  t.files->Put("book.json", "damage four");
  t.files->unwritable.insert("book.json.damaged.latest");
  auto core = Core::New(t.Make());
  Reply off = core->Handle(Request{.Op = "vpn", .On = false});
  EXPECT_FALSE(off.OK);
  EXPECT_EQ(off.Words, NotKept);
  EXPECT_EQ(t.files->Get("book.json")->bytes, "damage four");
  t.files->unwritable.clear();
  Reply again = core->Handle(Request{.Op = "vpn", .On = false});
  EXPECT_TRUE(again.OK) << again.Words;
  EXPECT_EQ(t.files->Get("book.json.damaged.latest")->bytes, "damage four");
  EXPECT_EQ(t.files->Get("book.json.damaged")->bytes, "damage one");
  EXPECT_TRUE(rampart::ParseBook(t.files->Get("book.json")->bytes));
}

// A book.json that went missing while a standing kill switch lies in the engine: the new book
// keeps the VPN on, so the switch stays. Missing with none laid: the usual first start.
TEST(CoreBookLost, AMissingBookUnderAStandingKillSwitchStartsWithTheVpnOn) {
  for (bool laid : {true, false}) {
    SCOPED_TRACE(laid ? "laid" : "none laid");
    TestHost t;
    t.wall->standing = laid;
    t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}), true);
    auto core = Core::New(t.Make());
    EXPECT_FALSE(core->bookLost());
    EXPECT_EQ(core->book().vpnOn, laid);
    EXPECT_EQ(rampart::ParseBook(t.files->Get("book.json")->bytes)->vpnOn, laid);
    EXPECT_EQ(standingKeys(t.wall->laid).empty(), !laid);
  }
}

// The profile cannot be read either: the stand-in keeps the standing set without the server.
TEST(CoreBookLost, WithAnUnreadableProfileTheStandingSetWithoutServerStays) {
  TestHost t;
  t.wall->standing = true;
  t.files->Put("book.json", std::string(Damaged));
  t.files->Put("profile.sealed", "not a profile", true);
  auto core = Core::New(t.Make());
  EXPECT_EQ(standingKeys(t.wall->laid),
            (std::vector<std::string>{"h:self", "h:dhcp", "h:dhcp6", "h:nd-local", "h:nd-group", "h:stop"}));
  EXPECT_FALSE(t.link->up);
}

// A wall that checks, after every apply and every write of book.json, that the file says the
// VPN is off or the standing kill switch stands: the moment a killed service would leave.
struct WatchedWall : testing::RecordingWall {
  using RecordingWall::RecordingWall;
  base::Result<> Apply(const std::vector<rampart::Filter>& plan) override {
    auto r = RecordingWall::Apply(plan);
    check("Apply");
    return r;
  }
  void check(std::string call) {
    auto file = files->Get("book.json");
    bool on = file && rampart::ParseBook(file->bytes)->vpnOn;
    if (on && !standing) open.push_back(call);
    calls.push_back(call + (standing ? " standing" : ""));
  }
  std::shared_ptr<testing::FileStore> files;
  std::vector<std::string> calls;
  std::vector<std::string> open;  // the calls after which the file said on with no switch standing
};

// Switching the VPN on lays the standing kill switch before book.json says on, and a save
// that fails takes it away again; switching off saves first and takes the switch away after.
TEST(CoreVpnSwitch, TheFileSaysOffOrTheSwitchStands) {
  struct Case {
    std::string name;
    bool on;
    bool writable;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"on", true, true, {"Apply standing", "Write standing"}},
      {"on, not saved", true, false, {"Apply standing", "Apply"}},
      {"off", false, true, {"Write standing", "Apply"}},
      {"off, not saved", false, false, {"Apply standing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    auto wall = std::make_shared<WatchedWall>(t.journal);
    wall->files = t.files;
    rampart::Book b = rampart::NewBook();
    b.vpnOn = !c.on;
    t.files->Put("book.json", b.JSON());
    t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}), true);
    Host h = t.Make();
    h.Wall = wall;
    h.WriteKeeping = [t = &t, wall](std::string_view name, std::string_view bytes, std::string_view kept) {
      auto r = t->files->WriteKeeping(name, bytes, kept);
      if (r && name == BookFile) wall->check("Write");
      return r;
    };
    auto core = Core::New(std::move(h));
    if (!c.writable) t.files->unwritable.insert("book.json");
    wall->calls.clear();
    Reply r = core->Handle(Request{.Op = "vpn", .On = c.on});
    EXPECT_EQ(r.OK, c.writable) << r.Words;
    EXPECT_EQ(wall->calls, c.calls);
    EXPECT_TRUE(wall->open.empty()) << ::testing::PrintToString(wall->open);
    EXPECT_EQ(rampart::ParseBook(t.files->Get("book.json")->bytes)->vpnOn, c.writable ? c.on : !c.on);
  }
}

constexpr std::string_view Blocked = "win:game.exe";
constexpr std::string_view Allowed = "win:mail.exe";
constexpr std::string_view Stranger = "win:new.exe";

// A user's book with learning off, one program blocked and one allowed, the VPN off; `mark`
// tells one save from the next.
std::string blockingBook(bool mark) {
  rampart::Book b = rampart::NewBook();
  EXPECT_TRUE(b.Add("win:system", "system", "system", "system"));
  EXPECT_TRUE(b.Add(std::string(Blocked), "game.exe", "\\device\\harddiskvolume3\\games\\game.exe", "games"));
  EXPECT_TRUE(b.Add(std::string(Allowed), "mail.exe", "\\device\\harddiskvolume3\\mail\\mail.exe", "other"));
  auto& app = b.rules.apps.at(std::string(Blocked));
  app.wifi = app.mobile = app.roaming = false;
  b.usbScan = mark;
  return b.JSON();
}

// While book.json cannot be read, the copy its last save replaced is the book in use: what the
// user blocked stays blocked, a new program waits, nothing learns, and neither file is written.
// With no copy that reads, a stand-in that knows only Windows holds everything else back.
// Either way the user's book is back once book.json reads, and the saves keep the copy again.
TEST(CoreBookLost, TheKeptCopyOrAStandInThatFailsClosedRunsMeanwhile) {
  struct Copy {
    std::string name;
    std::optional<std::string> text;  // none: no copy at all
    bool used;
  };
  const std::vector<Copy> copies = {
      {"the kept copy", blockingBook(false), true},
      {"a damaged copy", std::string(Damaged), false},
      {"no copy", std::nullopt, false},
  };
  for (const Fault& f : faults()) {
    for (const Copy& c : copies) {
      SCOPED_TRACE(f.name + ", " + c.name);
      TestHost t;
      t.files->Put("book.json", blockingBook(true));
      if (c.text) t.files->Put("book.json.bak", *c.text);
      Host h = t.Make();
      f.arrange(t, h);
      int writes = t.files->writes;
      auto core = Core::New(std::move(h));
      base::Time now = t.clock->Now();

      ASSERT_TRUE(core->bookLost());
      EXPECT_EQ(core->bookOnCopy(), c.used);
      EXPECT_FALSE(core->book().Decide(Blocked, now).allowed) << "what the user blocked stays blocked";
      EXPECT_FALSE(core->book().Decide(Stranger, now).allowed) << "a new program waits";
      EXPECT_EQ(core->book().Decide(Allowed, now).allowed, c.used);
      EXPECT_TRUE(core->book().Decide("win:system", now).allowed);
      EXPECT_TRUE(core->book().learnUntil.IsZero()) << "nothing learns meanwhile";
      EXPECT_FALSE(core->book().welcome);
      EXPECT_EQ(core->bookNote(), f.why + " " + std::string(c.used ? BookCopyInUse : BookLeftAlone) + " " +
                                      std::string(BookChooseEither));
      Reply refused = core->Handle(Request{.Op = "answer", .Path = "x", .Allow = "yes"});
      EXPECT_FALSE(refused.OK);
      t.clock->Advance(base::seconds(29));
      core->Tick();
      EXPECT_EQ(t.files->writes, writes + (f.name == "damaged" ? 1 : 0)) << "only the damaged bytes are kept aside";
      EXPECT_EQ(t.files->Get("book.json.bak") ? std::optional(t.files->Get("book.json.bak")->bytes) : std::nullopt,
                c.text);

      f.heal(t, blockingBook(true));
      t.clock->Advance(base::seconds(1));
      core->Tick();
      ASSERT_FALSE(core->bookLost());
      EXPECT_FALSE(core->bookOnCopy());
      EXPECT_TRUE(core->book().usbScan) << "the user's book";
      EXPECT_TRUE(core->book().Decide(Allowed, now).allowed);
      Reply saved = core->Handle(Request{.Op = "localNet", .On = true});
      EXPECT_TRUE(saved.OK) << saved.Words;
      EXPECT_EQ(t.files->Get("book.json.bak")->bytes, blockingBook(true)) << "the file the save replaced";
    }
  }
}

// Each save keeps the file it replaces; a book.json that went missing between the two renames
// of a save leaves the copy, which is the book at the next start and is saved in its place.
TEST(CoreBookLost, ASaveKeepsTheBookItReplacesAndAMissingBookComesBackFromItsCopy) {
  TestHost t;
  t.files->Put("book.json", blockingBook(false));
  auto core = Core::New(t.Make());
  EXPECT_FALSE(t.files->Get("book.json.bak")) << "loading saves nothing";
  ASSERT_TRUE(core->Handle(Request{.Op = "usbAuto", .On = true}).OK);
  EXPECT_EQ(t.files->Get("book.json.bak")->bytes, blockingBook(false));
  ASSERT_TRUE(core->Handle(Request{.Op = "localNet", .On = true}).OK);
  auto copy = rampart::ParseBook(t.files->Get("book.json.bak")->bytes);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->usbScan);
  EXPECT_FALSE(copy->localNet) << "at most one change behind";
  core->Close();

  ASSERT_TRUE(t.files->Remove("book.json"));
  auto again = Core::New(t.Make());
  EXPECT_FALSE(again->bookLost());
  EXPECT_TRUE(again->book().usbScan);
  EXPECT_TRUE(again->book().learnUntil.IsZero()) << "not the starting book";
  EXPECT_EQ(t.files->Get("book.json")->bytes, t.files->Get("book.json.bak")->bytes);
}

// Block everything switched on while book.json cannot be read blocks at once, says how long it
// holds, and is still on in the user's book read back (and saved there); switched off again
// meanwhile, it is off. The rest stays refused.
TEST(CoreBookLost, BlockEverythingMeanwhileHoldsAcrossTheReRead) {
  for (bool offAgain : {false, true}) {
    SCOPED_TRACE(offAgain ? "off again meanwhile" : "left on");
    TestHost t;
    t.files->Put("book.json", std::string(Damaged));
    t.files->Put("book.json.bak", blockingBook(false));
    auto core = Core::New(t.Make());
    ASSERT_TRUE(core->bookLost());
    Reply on = core->Handle(Request{.Op = "blockAll", .On = true});
    EXPECT_TRUE(on.OK);
    EXPECT_EQ(on.Words, BlockedWhileLost);
    EXPECT_TRUE(core->book().blockAll);
    EXPECT_TRUE(core->state().BlockAll);
    EXPECT_FALSE(core->book().Decide(Allowed, t.clock->Now()).allowed) << "nothing may leave";
    if (offAgain) {
      Reply off = core->Handle(Request{.Op = "blockAll", .On = false});
      EXPECT_TRUE(off.OK) << off.Words;
      EXPECT_FALSE(core->book().blockAll);
    }
    t.files->Put("book.json", blockingBook(true));
    t.clock->Advance(base::seconds(30));
    core->Tick();
    ASSERT_FALSE(core->bookLost());
    EXPECT_EQ(core->book().blockAll, !offAgain);
    EXPECT_EQ(rampart::ParseBook(t.files->Get("book.json")->bytes)->blockAll, !offAgain);
    std::string back = std::string(BookBack) + (offAgain ? "" : " " + std::string(BookBackBlocked));
    EXPECT_THAT(core->Handle(Request{.Op = "notices"}).Notices, Contains(::testing::Field(&Notice::Text, back)));
  }

  // On in the copy in use, it cannot go off: that would not hold once the copy is read again.
  TestHost t;
  t.files->Put("book.json", std::string(Damaged));
  auto blocking = rampart::ParseBook(blockingBook(false));
  blocking->blockAll = true;
  t.files->Put("book.json.bak", blocking->JSON());
  auto core = Core::New(t.Make());
  Reply off = core->Handle(Request{.Op = "blockAll", .On = false});
  EXPECT_FALSE(off.OK);
  EXPECT_EQ(off.Words, BookNotSaved);
  EXPECT_TRUE(core->book().blockAll);
}

// Enrolling and leaving change the profile and the book's fleet state together, so neither
// runs while the book cannot be saved: no profile is written, none is removed.
TEST(CoreBookLost, EnrolAndLeaveWaitForTheBook) {
  for (bool enrolled : {false, true}) {
    SCOPED_TRACE(enrolled ? "leave" : "enrol");
    TestHost t;
    t.files->Put("book.json", std::string(Damaged));
    if (enrolled) t.files->Put("profile.sealed", ProfileText({"203.0.113.1:51820"}, R"("admin":true)"), true);
    int enrols = 0;
    t.asker->enrol = [&](std::string_view, std::string_view, std::string_view) -> base::Result<Enrolment> {
      ++enrols;
      return Enrolment{ProfileText({"203.0.113.1:51820"}, R"("admin":true,"name":"deck")"), {}};
    };
    t.asker->newKey = [] { return base::Result<std::string>("device-key"); };
    auto core = Core::New(t.Make());
    Reply r = enrolled ? core->Handle(Request{.Op = "leave"})
                       : core->Handle(Request{.Op = "enrol", .Text = "https://vpn.example/i/abc", .Name = "deck"});
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Words, FleetWaitsForBook);
    EXPECT_EQ(enrols, 0);
    EXPECT_EQ(t.files->Get("profile.sealed").has_value(), enrolled);
    EXPECT_EQ(core->profile().has_value(), enrolled);
  }
}
}  // namespace book_load_test
}  // namespace windows::core
