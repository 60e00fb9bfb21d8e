#include "windows/core/held_updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "windows/core/core.h"
#include "windows/core/notices.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace held_updates_test {

using ::testing::ElementsAre;
using windows::core::testing::TestHost;

Request op(std::string name, bool on = false, std::string id = {}) {
  Request r;
  r.Op = std::move(name);
  r.On = on;
  r.ID = std::move(id);
  return r;
}

struct HeldUpdatesTest : ::testing::Test {
  // A core whose policy hook records each push as "windows store" ("1 0") and fails with
  // `failWith` while that is set.
  std::unique_ptr<Core> start() {
    Host h = t.Make();
    h.UpdatePolicy = [this](bool windows, bool store) -> base::Result<> {
      pushes.push_back(std::string(windows ? "1" : "0") + " " + (store ? "1" : "0"));
      if (!failWith.empty()) return base::Fail(failWith);
      return {};
    };
    return Core::New(std::move(h));
  }
  std::vector<std::string> take() { return std::exchange(pushes, {}); }

  TestHost t;
  std::vector<std::string> pushes;
  std::string failWith;
};

TEST_F(HeldUpdatesTest, PushesOnceAtStartAndThenOnlyOnChange) {
  auto core = start();
  EXPECT_THAT(take(), ElementsAre("0 0")) << "the first push takes back what an earlier run left";
  struct Step {
    Request request;
    std::vector<std::string> pushed;
  } steps[] = {
      {op("updateHold", true, "store"), {"0 1"}},   {op("updateHold", true, "store"), {}},
      {op("updateHold", true, "browsers"), {}},     {op("blockAll", true), {}},
      {op("updateHold", true, "windows"), {"1 1"}}, {op("updatesOpen", true), {"0 0"}},
      {op("updateHold", true, "office"), {}},       {op("updatesOpen", false), {"1 1"}},
      {op("updateHold", false, "all"), {"0 0"}},
  };
  for (const Step& s : steps) {
    core->Handle(s.request);
    EXPECT_EQ(take(), s.pushed) << s.request.Op << " " << s.request.On << " " << s.request.ID;
  }
}

TEST_F(HeldUpdatesTest, TheHoldIsPushedAgainWhenTheWindowHasPassed) {
  auto core = start();
  core->Handle(op("updateHold", true, "windows"));
  core->Handle(op("updatesOpen", true));
  take();
  t.clock->Advance(base::hours(5));
  core->Tick();
  EXPECT_THAT(take(), ElementsAre());
  EXPECT_FALSE(core->state().Holds.OpenUntil.empty());
  t.clock->Advance(base::hours(1) + base::seconds(1));
  core->Tick();
  EXPECT_THAT(take(), ElementsAre("1 0"));
  EXPECT_EQ(core->state().Holds.OpenUntil, "");
}

TEST_F(HeldUpdatesTest, AFailedPushIsShownAndNotRetriedUntilAWishChanges) {
  failWith = "registry: access denied to HKLM\\SOFTWARE\\Corvane\\Held updates";
  auto core = start();
  core->Handle(op("updateHold", true, "windows"));
  const std::string shown =
      "Windows' own update settings could not be changed (registry: access denied to HKLM\\SOFTWARE\\Corvane\\Held "
      "updates). The firewall still holds these updates.";
  EXPECT_EQ(core->state().Holds.PolicyError, shown);
  EXPECT_THAT(take(), ElementsAre("0 0", "1 0"));

  core->Handle(op("blockAll", true));
  t.clock->Advance(base::hours(2));
  core->Tick();
  EXPECT_THAT(take(), ElementsAre()) << "no retry while the wishes stay";
  EXPECT_EQ(core->state().Holds.PolicyError, shown);
  EXPECT_FALSE(t.wall->laid.empty()) << "the firewall's holds are laid regardless";

  failWith.clear();
  core->Handle(op("updateHold", true, "store"));
  EXPECT_THAT(take(), ElementsAre("1 1"));
  EXPECT_EQ(core->state().Holds.PolicyError, "");
}

TEST_F(HeldUpdatesTest, WithoutTheHookNothingIsPushedOrShown) {
  auto core = Core::New(t.Make());
  core->Handle(op("updateHold", true, "windows"));
  EXPECT_EQ(core->state().Holds.PolicyError, "");
}

TEST_F(HeldUpdatesTest, TheViewCountsDaysAndUpdatersByKind) {
  const std::string sys = "\\device\\harddiskvolume3\\windows\\system32\\";
  struct Case {
    std::string what;
    std::string svchost;
    std::vector<int64_t> found;  // windows, store, browsers, office, other
  } cases[] = {
      {"svchost known", sys + "svchost.exe", {3, 0, 1, 0, 1}},
      {"svchost unknown", "", {2, 0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    TestHost fresh;
    Host h = fresh.Make();
    h.Svchost = c.svchost;
    h.UpdaterKinds = {{"windows", {sys + "wuauclt.exe", sys + "usoclient.exe"}},
                      {"browsers", {"\\device\\harddiskvolume3\\program files\\mozilla firefox\\updater.exe"}}};
    auto core = Core::New(std::move(h));
    ASSERT_TRUE(core->book().Add("win:adobeupdater.exe", "adobeupdater.exe",
                                 "\\device\\harddiskvolume3\\tools\\adobeupdater.exe", "other"));
    base::Time now = fresh.clock->Now();
    core->book().held["windows"] = now - base::hours(24 * 40 + 5);
    core->book().held["store"] = now - base::hours(24 * 34 + 23);
    UpdatesView v = core->updatesView(now);
    ASSERT_EQ(v.Kinds.size(), 5u) << c.what;
    std::vector<int64_t> found, days;
    std::vector<bool> remind;
    for (const UpdateKindView& k : v.Kinds) {
      found.push_back(k.Found);
      days.push_back(k.Days);
      remind.push_back(k.Remind);
    }
    EXPECT_EQ(found, c.found) << c.what;
    EXPECT_THAT(days, ElementsAre(40, 34, -1, -1, -1)) << c.what;
    EXPECT_THAT(remind, ElementsAre(true, false, false, false, false)) << c.what;
  }
}

TEST_F(HeldUpdatesTest, TheViewAsThePageReadsIt) {
  auto core = start();
  base::Time now = t.clock->Now();
  core->book().held["windows"] = now - base::hours(24 * 36);
  core->book().atSea = true;
  core->book().updatesUntil = now + base::hours(2);
  failWith = "no";
  core->book().held["store"] = now;
  core->bringInLine();
  const std::string want =
      std::string(R"({"kinds":[)") +
      R"({"id":"windows","name":"Windows Update","what":"Windows itself, its drivers and the sharing of updates between PCs.","held":true,"days":36,"remind":true,"found":0},)" +
      R"({"id":"store","name":"Microsoft Store apps","what":"Apps from the Store, which update by themselves.","held":true,"days":0,"found":0},)" +
      R"({"id":"browsers","name":"Browsers","what":"The updaters of Edge, Chrome, Firefox and Brave.","held":false,"days":-1,"found":0},)" +
      R"({"id":"office","name":"Microsoft Office","what":"Office's own updater.","held":false,"days":-1,"found":0},)" +
      R"({"id":"other","name":"Other programs","what":"Updaters of other programs: those known by name, and programs on your list with \"update\" in their name.","held":false,"days":-1,"found":0}],)" +
      R"("openUntil":")" + untilWords(now, now + base::hours(2)) + R"(","sea":true,"windowHours":6})";
  EXPECT_EQ(base::json::Encode(core->updatesView(now)), want) << "a window open: nothing new to push, so no error";
}

}  // namespace held_updates_test
}  // namespace windows::core
