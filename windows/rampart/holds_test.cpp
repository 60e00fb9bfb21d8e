#include "windows/rampart/holds.h"

#include <gtest/gtest.h>

#include <vector>

namespace windows::rampart {
namespace holds_test {

const std::string kSvchost = R"(\device\harddiskvolume3\windows\system32\svchost.exe)";
const std::string kMouso = R"(\device\harddiskvolume3\windows\system32\mousocoreworker.exe)";
const std::string kWuauclt = R"(\device\harddiskvolume3\windows\system32\wuauclt.exe)";
const std::string kStore =
    R"(\device\harddiskvolume3\program files\windowsapps\microsoft.windowsstore_22301.1401.6.0_x64__8wekyb3d8bbwe\winstore.app.exe)";
const std::string kEdgeUpdate =
    R"(\device\harddiskvolume3\program files (x86)\microsoft\edgeupdate\microsoftedgeupdate.exe)";
const std::string kGoogleUpdate = R"(\device\harddiskvolume3\program files (x86)\google\update\googleupdate.exe)";
const std::string kClickToRun =
    R"(\device\harddiskvolume3\program files\common files\microsoft shared\clicktorun\officeclicktorun.exe)";
const std::string kKnownOther = R"(\device\harddiskvolume3\program files\zoom\bin\zoomupdater.exe)";
const std::string kFooUpgrade = R"(\device\harddiskvolume3\program files\foo\fooupgrade.exe)";
const std::string kSysUpdate = R"(\device\harddiskvolume3\windows\system32\updatesvc.exe)";
const std::string kNotepad = R"(\device\harddiskvolume3\program files\notepad++\notepad++.exe)";

const base::Time kNow = base::Time::FromCivil(2026, 3, 10, 9, 0, 0);

// The service host's discovery, by kind.
UpdaterKinds found() {
  return {{"windows", {kMouso, kWuauclt}},
          {"store", {kStore}},
          {"browsers", {kEdgeUpdate, kGoogleUpdate}},
          {"office", {kClickToRun}},
          {"other", {kKnownOther}}};
}

struct Books {
  base::Map<base::Time> held;
  base::Time updatesUntil;

  // A book whose own programs include two named for updates, one of them Windows' own.
  Book book() const {
    Book b = NewBook();
    b.systemVolume = R"(\device\harddiskvolume3)";
    EXPECT_TRUE(b.Add("win:fooupgrade.exe", "fooupgrade.exe", kFooUpgrade, "other"));
    EXPECT_TRUE(b.Add("win:updatesvc.exe", "updatesvc.exe", kSysUpdate, "system"));
    EXPECT_TRUE(b.Add("win:googleupdate.exe", "googleupdate.exe", kGoogleUpdate, "other"));
    EXPECT_TRUE(b.Add("win:notepad++.exe", "notepad++.exe", kNotepad, "other"));
    b.held = held;
    b.updatesUntil = updatesUntil;
    return b;
  }
};

// One line per filter: key, app, remote port, weight and note; every hold filter is a block.
std::vector<std::string> lines(const std::vector<Filter>& filters) {
  std::vector<std::string> out;
  for (const auto& f : filters) {
    EXPECT_FALSE(f.Permit) << f.Key;
    EXPECT_FALSE(f.Kill || f.Hold || f.Loopback || f.Tunnel || f.Remote || f.Local || f.Proto) << f.Key;
    out.push_back(f.Key + " | " + f.App + " | " + std::to_string(f.RemotePort) + " | " + std::to_string(f.Weight) +
                  " | " + f.Note);
  }
  return out;
}

std::string block(const std::string& path) { return "p:hold:" + path + " | " + path + " | 0 | 13 | hold"; }
std::string svchostPort(int port) {
  return "p:hold:svchost:" + std::to_string(port) + " | " + kSvchost + " | " + std::to_string(port) + " | 13 | hold";
}

TEST(HoldFilters, OneKindHeldAtATime) {
  struct Case {
    std::string kind;
    std::vector<std::string> want;
  };
  for (const auto& c : std::vector<Case>{
           {"windows", {svchostPort(80), svchostPort(443), svchostPort(7680), block(kMouso), block(kWuauclt)}},
           {"store", {block(kStore)}},
           {"browsers", {block(kEdgeUpdate), block(kGoogleUpdate)}},
           {"office", {block(kClickToRun)}},
           // The known updater, then the book's own programs named for updates outside Windows.
           {"other", {block(kKnownOther), block(kFooUpgrade)}},
       }) {
    Books books;
    books.held[c.kind] = kNow - base::hours(1);
    PathSet blocked;
    EXPECT_EQ(lines(holdFilters(books.book(), kNow, blocked, kSvchost, found())), c.want) << c.kind;
  }
}

TEST(HoldFilters, AllKindsComeInTheUpdatesPageOrder) {
  Books books;
  for (const auto& kind : {"other", "office", "browsers", "store", "windows"}) books.held[kind] = kNow;
  PathSet blocked;
  std::vector<std::string> want = {svchostPort(80),    svchostPort(443),   svchostPort(7680),  block(kMouso),
                                   block(kWuauclt),    block(kStore),      block(kEdgeUpdate), block(kGoogleUpdate),
                                   block(kClickToRun), block(kKnownOther), block(kFooUpgrade)};
  EXPECT_EQ(lines(holdFilters(books.book(), kNow, blocked, kSvchost, found())), want);
  EXPECT_EQ(blocked.size(), 8u);  // every path blocked, but not the service host's name
  EXPECT_FALSE(blocked.contains("svchost"));
}

TEST(HoldFilters, AnOpenUpdatesWindowLetsEveryKindThrough) {
  Books books;
  for (const auto& kind : HoldKinds) books.held[std::string(kind.kind)] = kNow - base::hours(48);
  PathSet blocked;
  books.updatesUntil = kNow + base::hours(1);
  EXPECT_TRUE(holdFilters(books.book(), kNow, blocked, kSvchost, found()).empty());
  // Once the window's end is reached the holds are back.
  books.updatesUntil = kNow;
  EXPECT_EQ(holdFilters(books.book(), kNow, blocked, kSvchost, found()).size(), 11u);
}

TEST(HoldFilters, AtSeaLeavesOutWhatItBlocksAlready) {
  Books books;
  books.held["windows"] = kNow;
  books.held["other"] = kNow;
  // At sea the plan has blocked the service host and every discovered updater already.
  PathSet blocked = {"svchost", kMouso, kWuauclt, kStore, kEdgeUpdate, kGoogleUpdate, kClickToRun, kKnownOther};
  EXPECT_EQ(lines(holdFilters(books.book(), kNow, blocked, kSvchost, found())),
            std::vector<std::string>{block(kFooUpgrade)});
  EXPECT_TRUE(blocked.contains(kFooUpgrade));
}

TEST(HoldFilters, WithoutTheServiceHostsPathOnlyTheUpdatersAreHeld) {
  Books books;
  books.held["windows"] = kNow;
  PathSet blocked;
  EXPECT_EQ(lines(holdFilters(books.book(), kNow, blocked, "", found())),
            (std::vector<std::string>{block(kMouso), block(kWuauclt)}));
}

TEST(UpdaterPaths, APathStandsUnderOneKindOnly) {
  Books books;
  UpdaterKinds listed = {{"windows", {kMouso, kMouso}}, {"browsers", {kEdgeUpdate}}, {"other", {kEdgeUpdate, kMouso}}};
  // `other` is sorted: " (x86)" comes before "\\".
  UpdaterKinds want = {{"windows", {kMouso}}, {"browsers", {kEdgeUpdate}}, {"other", {kGoogleUpdate, kFooUpgrade}}};
  EXPECT_EQ(UpdaterPaths(books.book(), listed), want);

  books.held["browsers"] = kNow;
  books.held["other"] = kNow;
  PathSet blocked;
  EXPECT_EQ(lines(holdFilters(books.book(), kNow, blocked, kSvchost, listed)),
            (std::vector<std::string>{block(kEdgeUpdate), block(kGoogleUpdate), block(kFooUpgrade)}));
}

TEST(OtherUpdaters, NamesWithUpdateOrUpgradeOutsideWindowsSorted) {
  Book book = Books().book();
  EXPECT_TRUE(
      book.Add("win:zooupdate.exe", "zooupdate.exe", R"(\device\harddiskvolume3\apps\b\zooupdate.exe)", "other"));
  EXPECT_TRUE(
      book.Add("win:zooupdate.exe", "zooupdate.exe", R"(\device\harddiskvolume3\apps\a\zooupdate.exe)", "other"));
  // A folder named for updates does not count, nor does a path on another volume count as Windows'.
  EXPECT_TRUE(book.Add("win:run.exe", "run.exe", R"(\device\harddiskvolume3\tools\updater\run.exe)", "other"));
  EXPECT_TRUE(book.Add("win:updatesvc.exe", "updatesvc.exe",
                       R"(\device\harddiskvolume5\windows\system32\updatesvc.exe)", "system"));
  EXPECT_EQ(OtherUpdaters(book, {kGoogleUpdate}),
            (std::vector<std::string>{R"(\device\harddiskvolume3\apps\a\zooupdate.exe)",
                                      R"(\device\harddiskvolume3\apps\b\zooupdate.exe)", kFooUpgrade,
                                      R"(\device\harddiskvolume5\windows\system32\updatesvc.exe)"}));
}

TEST(HeldDays, CountsElapsedWholeDays) {
  const base::Time since = base::Time::FromCivil(2026, 3, 10, 12, 0, 0, 0, 3600);
  struct Case {
    std::string name;
    base::Time now;
    int64_t days;
  };
  for (const auto& c : std::vector<Case>{
           {"36 hours", since + base::hours(36), 1},
           {"a day less a nanosecond", since + base::hours(24) - base::Duration(1), 0},
           {"exactly a day", since + base::hours(24), 1},
           {"in the future", since - base::hours(5), 0},
           // Two calendar days later in another zone, but only 47.5 hours have passed.
           {"zone change", base::Time::FromCivil(2026, 3, 12, 12, 30, 0, 0, 7200), 1},
       }) {
    Books books;
    books.held["store"] = since;
    EXPECT_EQ(HeldDays(books.book(), "store", c.now), c.days) << c.name;
    EXPECT_EQ(HeldDays(books.book(), "office", c.now), -1) << c.name;
  }
}

TEST(HeldDays, AZeroTimeFromAFileDoesNotOverflow) {
  Books books;
  books.held["windows"] = base::Time();
  EXPECT_EQ(HeldDays(books.book(), "windows", base::Time::FromUnix(0)), 719162);
  EXPECT_TRUE(HeldNow(books.book(), "windows", kNow));
  EXPECT_FALSE(HeldNow(books.book(), "store", kNow));
}

TEST(HoldKinds, TablesInTheirOrder) {
  std::vector<std::string_view> kinds;
  for (const auto& k : HoldKinds) kinds.push_back(k.kind);
  EXPECT_EQ(kinds, (std::vector<std::string_view>{"windows", "store", "browsers", "office", "other"}));
  EXPECT_EQ(HoldKinds[4].description,
            "Updaters of other programs: those known by name, and programs on your list with \"update\" in their "
            "name.");
  ASSERT_EQ(UpdaterNames.size(), 2u);
  EXPECT_EQ(UpdaterNames[0].names.size(), 7u);
  EXPECT_EQ(UpdaterNames[1].names[1], "storedesktopextension.exe");
}

TEST(HoldKeys, EveryStandingKey) {
  std::vector<std::string> want = {"h:server",   "h:web",      "h:stop",     "h:self",     "h:dhcp",
                                   "h:dhcp6",    "h:nd-local", "h:nd-group", "h:tunnel:0", "h:tunnel:1",
                                   "h:tunnel:2", "h:tunnel:3", "h:local:0",  "h:local:1",  "h:local:2",
                                   "h:local:3",  "h:local:4",  "h:local:5",  "h:local:6",  "h:local:7"};
  EXPECT_EQ(HoldKeys(), want);
}

}  // namespace holds_test
}  // namespace windows::rampart
