#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/json.h"
#include "windows/core/core.h"
#include "windows/core/testing/test_host.h"

namespace windows::core {
namespace handle_test {

using windows::core::testing::Gate;
using windows::core::testing::TestHost;

Request op(std::string name) {
  Request r;
  r.Op = std::move(name);
  return r;
}

void closeSettingsWithPin(TestHost& t) {
  auto lock = rampart::NewLock("123456");
  ASSERT_TRUE(lock);
  t.files->Put("lock.sealed", lock->JSON(), true);
}

TEST(Handle, StateCarriesTheWholeStateAndOkIsAlwaysWritten) {
  TestHost t;
  auto core = Core::New(t.Make());
  Reply r = core->Handle(op("state"));
  EXPECT_TRUE(r.OK);
  ASSERT_TRUE(r.State);
  EXPECT_EQ(r.State->Version, "1.6.5");
  Reply unknown = core->Handle(op("teleport"));
  EXPECT_FALSE(unknown.OK);
  EXPECT_EQ(unknown.Words, "Corvane did not understand the request.");
  EXPECT_TRUE(unknown.State) << "a refusal still carries the state";
  std::string line = base::json::Encode(unknown);
  EXPECT_TRUE(line.starts_with(R"({"ok":false,"words":"Corvane did not understand the request.","state":{)")) << line;
}

TEST(Handle, CleanWithoutHooks) {
  TestHost t;
  auto core = Core::New(t.Make());
  for (std::string name : {"cleanScan", "cleanRun"}) {
    EXPECT_EQ(base::json::Encode(core->Handle(op(name))), R"({"ok":true})") << name;
  }
  Request files = op("cleanFiles");
  files.ID = "wintemp";
  EXPECT_EQ(base::json::Encode(core->Handle(files)),
            R"({"ok":true,"files":{"id":"wintemp","rows":[],"more":0,"words":"This kind is not on the list."}})");
  EXPECT_EQ(base::json::Encode(core->Handle(op("cleanProgress"))),
            R"({"ok":true,"progress":{"running":false,"done":0,"total":0}})");
}

TEST(Handle, WindowsPartsNeedOpenSettingsAndCleanNothingOtherwise) {
  struct Case {
    std::string name;
    bool pin;
    std::string profileExtra;
    bool managed;
    bool allowed;
  };
  std::vector<Case> cases = {
      {"no profile, open", false, "", false, true},
      {"no profile, PIN closed", true, "", false, false},
      {"admin PC", false, R"("admin":true)", false, true},
      {"managed PC", false, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t;
    if (c.pin) closeSettingsWithPin(t);
    if (c.managed || !c.profileExtra.empty()) {
      t.files->Put("profile.sealed", testing::ProfileText({"203.0.113.1:51820"}, c.profileExtra), true);
    }
    int calls = 0;
    Host h = t.Make();
    h.Clean = [&](CleanWork, const std::vector<std::string>&, bool, const CleanProgress&) {
      ++calls;
      return CleanResult{{}, "Cleaned."};
    };
    auto core = Core::New(std::move(h));
    Request run = op("cleanRun");
    run.List = {"wintemp", "prevwin"};
    Reply r = core->Handle(run);
    EXPECT_EQ(r.OK, c.allowed);
    EXPECT_EQ(calls, c.allowed ? 1 : 0);
    if (!c.allowed) {
      EXPECT_EQ(r.Words,
                "Only this PC's admin, with the settings open, can remove the previous Windows version or old update "
                "parts. Nothing of Windows was cleaned.");
    }
    EXPECT_FALSE(r.State) << "clean replies carry no state";
  }
}

TEST(Handle, OneSystemCleanAtATimeWithProgressMeanwhile) {
  TestHost t;
  Gate inside;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  Host h = t.Make();
  h.Clean = [&](CleanWork work, const std::vector<std::string>&, bool scheduled, const CleanProgress& progress) {
    int now = ++running;
    most = std::max(most.load(), now);
    progress("Emptying Windows' temporary folder", 1, 3);
    if (work == CleanWork::Run && scheduled) inside.Wait();
    --running;
    return CleanResult{{}, work == CleanWork::Run ? "Cleaned." : "Sized."};
  };
  auto core = Core::New(std::move(h));
  Request first = op("cleanRun");
  first.Scheduled = true;
  Reply firstReply;
  std::thread a([&] { firstReply = core->Handle(first); });
  inside.AwaitWaiter();
  Reply during = core->Handle(op("cleanProgress"));
  ASSERT_TRUE(during.Progress);
  EXPECT_TRUE(during.Progress->Running);
  EXPECT_EQ(during.Progress->Step, "Emptying Windows' temporary folder");
  Reply secondReply;
  std::thread b([&] { secondReply = core->Handle(op("cleanScan")); });
  inside.Open();
  a.join();
  b.join();
  EXPECT_EQ(most.load(), 1) << "the second clean waited for the first";
  EXPECT_EQ(firstReply.Words, "Cleaned.");
  EXPECT_EQ(secondReply.Words, "Sized.");
  EXPECT_FALSE(core->Handle(op("cleanProgress")).Progress->Running);
}

}  // namespace handle_test
}  // namespace windows::core
