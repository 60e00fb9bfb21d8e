#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <string>

#include "platform/wfp/wfp_guids.h"
#include "platform/win32/handle.h"
#include "platform/win32/wfp_engine.h"
#include "platform/win32/wide.h"

namespace wfp_engine_test {

using namespace platform;
using platform::win32::WfpApi;
using platform::win32::WfpFilteringEngine;

std::string programFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return win32::Narrow(p.substr(0, p.find_last_of(L'\\')));
}

Guid guid(const char* text) { return *ParseGuid(text); }

// Whatever a call answers, seen as success or its error.
struct Outcome {
  template <typename T>
  Outcome(const base::Result<T>& r) : ok(r.has_value()), error(r ? base::Error("") : r.error()) {}
  explicit operator bool() const { return ok; }
  bool ok;
  base::Error error;
};

const Guid kProvider = guid("{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D901}");
const Guid kRules = guid("{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D902}");
const Guid kKill = guid("{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D903}");
const Guid kStandingProvider = guid("{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D904}");
const Guid kStanding = guid("{6F3C2A18-9B47-4E05-A2D6-31C8B7E4D905}");

RuleSpec rule(const char* id, const char* name, const Guid& sublayer, uint64_t weight, std::vector<Match> matches,
              RuleAction action, ConnectLayer layer = ConnectLayer::V4) {
  RuleSpec r;
  r.id = guid(id);
  r.name = name;
  r.layer = layer;
  r.sublayer = sublayer;
  r.provider = kProvider;
  r.weight = weight;
  r.matches = std::move(matches);
  r.action = action;
  return r;
}

std::vector<RuleSpec> smallPlan() {
  return {
      rule("{00000000-0000-0000-0000-000000000001}", "Corvane p:allow", kRules, 10,
           {Match::ForApp("\\device\\harddiskvolume3\\a.exe"), Match::ForProtocol(6),
            Match::ForRemote({Address::V4(10, 1, 2, 0), 24}), Match::ForRemotePort(443)},
           RuleAction::Permit),
      rule("{00000000-0000-0000-0000-000000000002}", "Corvane p:block", kRules, 1,
           {Match::ForApp("\\device\\harddiskvolume3\\a.exe"), Match::ForApp("\\device\\harddiskvolume3\\b.exe")},
           RuleAction::Block),
      rule("{00000000-0000-0000-0000-000000000003}", "Corvane k:loopback", kKill, 0xFFFF'FFFF'FFFF,
           {Match::ForFlags(kLoopbackFlag)}, RuleAction::Permit, ConnectLayer::V6),
      rule("{00000000-0000-0000-0000-000000000004}", "Corvane k:tunnel", kKill, 3,
           {Match::ForInterface(0x0006'0000'0100'0000), Match::ForLocal({*ParseAddress("fd00::"), 8})},
           RuleAction::Permit, ConnectLayer::V6),
      rule("{00000000-0000-0000-0000-000000000005}", "Corvane k:stop", kKill, 0, {}, RuleAction::Block),
  };
}

// Each test gets an empty engine of its own in a fresh folder.
class StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ =
        std::wstring(temp) + L"corvane-wfp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++n);
    CreateDirectoryW(folder_.c_str(), nullptr);
    SetEnvironmentVariableW(L"CORVANE_WFP_STAND_IN", folder_.c_str());
    auto api = WfpApi::LoadFrom(programFolder());
    ASSERT_TRUE(api) << api.error().What();
    ASSERT_TRUE(GetProcAddress((*api)->module, "CorvaneStandInAddDrop")) << "the system's library was loaded";
    api_ = *api;
    engine_ = std::make_unique<WfpFilteringEngine>(api_);
  }
  void TearDown() override {
    engine_.reset();
    DeleteFileW((folder_ + L"\\engine.state").c_str());
    RemoveDirectoryW(folder_.c_str());
  }

  std::unique_ptr<FilterSession> open(bool dynamic) {
    auto s = engine_->Open("Corvane", "Corvane firewall", dynamic);
    EXPECT_TRUE(s) << s.error().What();
    return s ? std::move(*s) : nullptr;
  }

  void layFrame(FilterSession& s) {
    ASSERT_TRUE(s.AddProvider({kProvider, "Corvane", "Corvane firewall and VPN", false}));
    ASSERT_TRUE(s.AddSublayer({kRules, "Corvane rules", kProvider, 0xE000, false}));
    ASSERT_TRUE(s.AddSublayer({kKill, "Corvane kill switch", kProvider, 0xE001, false}));
  }

  std::wstring folder_;
  std::shared_ptr<const WfpApi> api_;
  std::unique_ptr<WfpFilteringEngine> engine_;
};

TEST_F(StandIn, APlanIsLaidAndReadsBackEqual) {
  auto s = open(true);
  ASSERT_TRUE(s);
  layFrame(*s);
  const std::vector<RuleSpec> plan = smallPlan();
  std::vector<uint64_t> numbers;
  for (const auto& r : plan) {
    auto n = s->AddRule(r);
    ASSERT_TRUE(n) << n.error().What();
    numbers.push_back(*n);
  }
  for (size_t i = 0; i < plan.size(); ++i) {
    const RuleSpec& want = plan[i];
    auto laid = s->FindRule(want.id);
    ASSERT_TRUE(laid) << laid.error().What();
    EXPECT_EQ(laid->spec, want) << want.name;
    EXPECT_EQ(laid->number, numbers[i]);
    auto number = engine_->RuleNumber(want.id);
    ASSERT_TRUE(number) << number.error().What();
    EXPECT_EQ(*number, numbers[i]);
  }
  auto sublayers = s->SublayersOf(kProvider);
  ASSERT_TRUE(sublayers);
  EXPECT_EQ(*sublayers, (std::vector<Guid>{kRules, kKill}));
  EXPECT_TRUE(s->SublayersOf(kStandingProvider)->empty());
}

TEST_F(StandIn, TheEngineAnswersAsWindowsDoes) {
  auto s = open(true);
  ASSERT_TRUE(s);
  layFrame(*s);
  RuleSpec r = smallPlan()[0];
  ASSERT_TRUE(s->AddRule(r));
  RuleSpec persistent = r;
  persistent.id = guid("{00000000-0000-0000-0000-0000000000AA}");
  persistent.persistent = true;
  RuleSpec lost = r;
  lost.id = guid("{00000000-0000-0000-0000-0000000000AB}");
  lost.sublayer = kStanding;
  struct Case {
    const char* what;
    Outcome got;
    const char* code;
    bool notFound;
  } cases[] = {
      {"the same rule twice", s->AddRule(r), "0x80320009", false},
      {"the same sublayer twice", s->AddSublayer({kRules, "again", kProvider, 1, false}), "0x80320009", false},
      {"a rule that is not there", s->DeleteRule(persistent.id), "0x80320003", true},
      {"a sublayer that is not there", s->DeleteSublayer(kStanding), "0x80320007", true},
      {"a provider that is not there", s->DeleteProvider(kStandingProvider), "0x80320005", true},
      {"a sublayer in use", s->DeleteSublayer(kRules), "0x8032000A", false},
      {"a provider in use", s->DeleteProvider(kProvider), "0x8032000A", false},
      {"a rule in no sublayer", s->AddRule(lost), "0x80320007", true},
      {"a persistent rule from a dynamic session", s->AddRule(persistent), "0x8032000B", false},
      {"a commit without a transaction", s->CommitTransaction(), "0x8032000D", false},
      {"a rule looked up that is not there", s->FindRule(persistent.id), "0x80320003", true},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_NE(c.got.error.What().find(c.code), std::string::npos) << c.what << ": " << c.got.error.What();
    EXPECT_EQ(c.got.error.IsNotFound(), c.notFound) << c.what;
  }
  ASSERT_TRUE(s->BeginTransaction());
  EXPECT_FALSE(s->BeginTransaction());
  ASSERT_TRUE(s->AbortTransaction());
  s->Close();
  EXPECT_FALSE(s->FindRule(r.id));
  EXPECT_FALSE(engine_->RuleNumber(r.id)) << "a dynamic session's rules go when it closes";
}

TEST_F(StandIn, ASessionClosedHereFailsAsClosedAtEveryCall) {
  auto s = open(true);
  ASSERT_TRUE(s);
  layFrame(*s);
  const RuleSpec r = smallPlan()[0];
  s->Close();
  struct Case {
    const char* what;
    Outcome got;
  } cases[] = {
      {"a provider", s->AddProvider({kStandingProvider, "Corvane kill switch", "", false})},
      {"a rule", s->AddRule(r)},
      {"a delete", s->DeleteRule(r.id)},
      {"a look-up", s->FindRule(r.id)},
      {"the sublayers", s->SublayersOf(kProvider)},
      {"drop events", s->DropEvents()},
      {"a transaction", s->BeginTransaction()},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.what;
    EXPECT_EQ(c.got.error.What(), "filtering: the engine connection is closed") << c.what;
    EXPECT_TRUE(c.got.error.IsClosed()) << c.what;
  }
}

TEST_F(StandIn, AnAbortedTransactionLeavesNothingAndACommitTakesEffect) {
  auto s = open(false);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->BeginTransaction());
  layFrame(*s);
  RuleSpec r = smallPlan()[1];
  ASSERT_TRUE(s->AddRule(r));
  EXPECT_TRUE(s->FindRule(r.id)) << "the session sees its own transaction";
  ASSERT_TRUE(s->AbortTransaction());
  EXPECT_TRUE(s->FindRule(r.id).error().IsNotFound());
  EXPECT_TRUE(s->SublayersOf(kProvider)->empty());

  auto other = open(true);
  ASSERT_TRUE(other);
  ASSERT_TRUE(s->BeginTransaction());
  layFrame(*s);
  auto number = s->AddRule(r);
  ASSERT_TRUE(number);
  // The thread that holds the transaction must not use another session: its calls fail.
  EXPECT_FALSE(other->FindRule(r.id));
  ASSERT_TRUE(s->CommitTransaction());
  auto seen = other->FindRule(r.id);
  ASSERT_TRUE(seen) << seen.error().What();
  EXPECT_EQ(seen->number, *number);
}

TEST_F(StandIn, DropEventsAreListedOldestFirst) {
  auto add = reinterpret_cast<DWORD(WINAPI*)(UINT64, UINT64, UINT32, UINT16, const wchar_t*)>(
      reinterpret_cast<void*>(GetProcAddress(api_->module, "CorvaneStandInAddDrop")));
  uint64_t epoch = 116444736000000000ull;
  ASSERT_EQ(add(epoch + 20'000'000, 7, 0x0a000001, 443, L"\\device\\a.exe"), 0u);
  ASSERT_EQ(add(epoch + 10'000'000, 8, 0x7f000001, 53, nullptr), 0u);
  auto s = open(true);
  ASSERT_TRUE(s);
  auto drops = s->DropEvents();
  ASSERT_TRUE(drops) << drops.error().What();
  ASSERT_EQ(drops->size(), 2u);
  EXPECT_EQ((*drops)[0].time, base::Time::FromUnix(1));
  EXPECT_EQ((*drops)[0].ruleNumber, 8u);
  EXPECT_EQ((*drops)[0].remote.ToString(), "127.0.0.1:53");
  EXPECT_EQ((*drops)[0].app, "");
  EXPECT_EQ((*drops)[1].ruleNumber, 7u);
  EXPECT_EQ((*drops)[1].app, "\\device\\a.exe");
  EXPECT_EQ((*drops)[1].remote.ToString(), "10.0.0.1:443");
}

TEST_F(StandIn, AppIdsComeFromTheLibrary) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  auto id = win32::WfpAppId(*api_, win32::Narrow(self));
  ASSERT_TRUE(id) << id.error().What();
  EXPECT_EQ(id->rfind("\\device\\", 0), 0u) << *id;
  EXPECT_TRUE(win32::WfpAppId(*api_, programFolder() + "\\no-such.exe").error().IsNotFound());
}

TEST_F(StandIn, AStoppedServiceEndsEverySessionAndKeepsOnlyPersistentObjects) {
  auto service = reinterpret_cast<DWORD(WINAPI*)(BOOL)>(
      reinterpret_cast<void*>(GetProcAddress(api_->module, "CorvaneStandInService")));
  auto s = open(false);
  ASSERT_TRUE(s);
  layFrame(*s);
  ASSERT_TRUE(s->AddProvider({kStandingProvider, "Corvane kill switch", "", true}));
  ASSERT_TRUE(s->AddSublayer({kStanding, "Corvane standing kill switch", kStandingProvider, 0xE002, true}));
  RuleSpec hold = smallPlan()[4];
  hold.sublayer = kStanding;
  hold.provider = kStandingProvider;
  hold.persistent = true;
  ASSERT_TRUE(s->AddRule(hold));
  ASSERT_EQ(service(FALSE), 0u);
  auto lost = s->FindRule(hold.id);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().IsClosed()) << lost.error().What();
  auto refused = engine_->Open("Corvane", "Corvane firewall", true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().IsClosed()) << refused.error().What();
  ASSERT_EQ(service(TRUE), 0u);
  EXPECT_FALSE(s->FindRule(hold.id)) << "a session of before stays lost";
  auto again = open(false);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->FindRule(hold.id));
  EXPECT_TRUE(again->SublayersOf(kProvider)->empty());
}

// A boot-time rule goes to the library with its flag and reads back with it; it lives as a
// persistent rule does, and is never persistent as well.
TEST_F(StandIn, BootTimeRulesLiveAsPersistentOnesAndAreNeverBoth) {
  auto service = reinterpret_cast<DWORD(WINAPI*)(BOOL)>(
      reinterpret_cast<void*>(GetProcAddress(api_->module, "CorvaneStandInService")));
  auto dynamic = open(true);
  ASSERT_TRUE(dynamic);
  layFrame(*dynamic);
  auto s = open(false);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->AddProvider({kStandingProvider, "Corvane kill switch", "", true}));
  ASSERT_TRUE(s->AddSublayer({kStanding, "Corvane standing kill switch", kStandingProvider, 0xE002, true}));
  RuleSpec boot = smallPlan()[4];
  boot.sublayer = kStanding;
  boot.provider = kStandingProvider;
  boot.bootTime = true;
  RuleSpec both = boot;
  both.id = guid("{00000000-0000-0000-0000-0000000000FE}");
  both.persistent = true;
  EXPECT_FALSE(s->AddRule(both));
  EXPECT_FALSE(dynamic->AddRule(boot)) << "a dynamic session lays nothing that outlives it";
  ASSERT_TRUE(s->AddRule(boot));
  auto laid = s->FindRule(boot.id);
  ASSERT_TRUE(laid) << laid.error().What();
  EXPECT_EQ(laid->spec, boot);
  ASSERT_EQ(service(FALSE), 0u);
  ASSERT_EQ(service(TRUE), 0u);
  auto again = open(false);
  ASSERT_TRUE(again);
  auto kept = again->FindRule(boot.id);
  ASSERT_TRUE(kept) << kept.error().What();
  EXPECT_TRUE(kept->spec.bootTime);
  EXPECT_FALSE(kept->spec.persistent);
}

TEST(WfpApiLoad, AMissingLibraryIsAClearError) {
  auto api = WfpApi::LoadFrom("C:\\no-such-folder");
  ASSERT_FALSE(api);
  EXPECT_NE(api.error().What().find("fwpuclnt.dll"), std::string::npos) << api.error().What();
}

// The child process of DynamicObjectsGoWithTheirProcess: lays a dynamic and a persistent rule,
// says so, and waits to be killed.
TEST_F(StandIn, ChildLaysAndWaits) {
  wchar_t ready[64];
  if (!GetEnvironmentVariableW(L"CORVANE_WFP_CHILD", ready, 64)) GTEST_SKIP() << "only as a child";
  wchar_t parent[MAX_PATH];
  GetEnvironmentVariableW(L"CORVANE_WFP_PARENT_FOLDER", parent, MAX_PATH);
  SetEnvironmentVariableW(L"CORVANE_WFP_STAND_IN", parent);
  auto dynamic = open(true);
  ASSERT_TRUE(dynamic);
  layFrame(*dynamic);
  ASSERT_TRUE(dynamic->AddRule(smallPlan()[0]));
  auto standing = open(false);
  ASSERT_TRUE(standing);
  ASSERT_TRUE(standing->AddProvider({kStandingProvider, "Corvane kill switch", "Keeps it closed", true}));
  ASSERT_TRUE(standing->AddSublayer({kStanding, "Corvane standing kill switch", kStandingProvider, 0xE002, true}));
  RuleSpec hold = smallPlan()[4];
  hold.id = guid("{00000000-0000-0000-0000-0000000000FF}");
  hold.sublayer = kStanding;
  hold.provider = kStandingProvider;
  hold.persistent = true;
  ASSERT_TRUE(standing->AddRule(hold));
  win32::Handle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, ready));
  SetEvent(event.Get());
  Sleep(INFINITE);
}

TEST_F(StandIn, DynamicObjectsGoWithTheirProcessPersistentOnesStay) {
  std::wstring ready = L"corvane-wfp-child-" + std::to_wstring(GetCurrentProcessId());
  win32::Handle event(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
  SetEnvironmentVariableW(L"CORVANE_WFP_CHILD", ready.c_str());
  SetEnvironmentVariableW(L"CORVANE_WFP_PARENT_FOLDER", folder_.c_str());
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=StandIn.ChildLaysAndWaits";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  SetEnvironmentVariableW(L"CORVANE_WFP_CHILD", nullptr);
  win32::Handle process(pi.hProcess), thread(pi.hThread);
  HANDLE both[] = {event.Get(), process.Get()};
  ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0) << "the child ended before laying";

  auto s = open(false);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->FindRule(smallPlan()[0].id)) << "laid while the child lives";
  TerminateProcess(process.Get(), 9);
  WaitForSingleObject(process.Get(), INFINITE);

  EXPECT_TRUE(s->FindRule(smallPlan()[0].id).error().IsNotFound());
  EXPECT_TRUE(s->SublayersOf(kProvider)->empty());
  auto hold = s->FindRule(guid("{00000000-0000-0000-0000-0000000000FF}"));
  ASSERT_TRUE(hold) << hold.error().What();
  EXPECT_TRUE(hold->spec.persistent);
  EXPECT_EQ(*s->SublayersOf(kStandingProvider), std::vector<Guid>{kStanding});
}

}  // namespace wfp_engine_test
