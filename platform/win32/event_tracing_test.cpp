#include "platform/win32/event_tracing.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/etw/etw_abi.h"
#include "platform/win32/handle.h"
#include "platform/win32/scratch_folder.h"
#include "platform/win32/wide.h"

namespace event_tracing_test {

using namespace platform;
using platform::win32::EtwApi;
using platform::win32::Win32EventTracing;
// The system's evntrace.h declares a function TraceEvent, which a neighbouring test in the
// same unit includes: the seam's event is named by its namespace.
using TraceEvent = platform::TraceEvent;

std::wstring programFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L'\\'));
}

std::string standInPath() { return win32::Narrow(programFolder()) + "\\etw-standin.dll"; }

void put(std::string& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// A real-time block as the service builds it: 640 bytes, the performance counter as its clock,
// 64 KB buffers (4 to 32), flushed every second, the name at 120 and the log-file name at 632.
std::string block() {
  std::string b(640, '\0');
  put(b, 0, 640);
  put(b, 40, 1);
  put(b, 44, etw::kWnodeTracedGuid);
  put(b, 48, 64);
  put(b, 52, 4);
  put(b, 56, 32);
  put(b, 64, etw::kRealTimeMode);
  put(b, 68, 1);
  put(b, 112, 632);
  put(b, 116, 120);
  return b;
}

// A name no other run on the machine holds.
std::string sessionName(const char* what) {
  return std::string("Corvane Test ") + what + " " + std::to_string(GetCurrentProcessId());
}

const Guid kProvider = *ParseGuid("{5B0C2E64-8A1F-4C3D-9E27-6F41D0A8B3C5}");

// A provider of the test's own, writing through the library's EventRegister and EventWrite.
class TestProvider {
 public:
  explicit TestProvider(const EtwApi& api) {
    reg_ = reinterpret_cast<decltype(reg_)>(reinterpret_cast<void (*)()>(GetProcAddress(api.module, "EventRegister")));
    write_ = reinterpret_cast<decltype(write_)>(reinterpret_cast<void (*)()>(GetProcAddress(api.module, "EventWrite")));
    unreg_ =
        reinterpret_cast<decltype(unreg_)>(reinterpret_cast<void (*)()>(GetProcAddress(api.module, "EventUnregister")));
    if (reg_ && write_ && unreg_) ok_ = reg_(&kProvider, nullptr, nullptr, &handle_) == ERROR_SUCCESS;
  }
  ~TestProvider() {
    if (ok_) unreg_(handle_);
  }
  bool Ok() const { return ok_; }
  uint32_t Write(uint16_t id, uint8_t level, uint64_t keywords, const std::string& data) {
    etw::EventDescriptor d{};
    d.id = id;
    d.level = level;
    d.keyword = keywords;
    etw::EventData part{reinterpret_cast<uintptr_t>(data.data()), static_cast<uint32_t>(data.size()), 0};
    return write_(handle_, &d, data.empty() ? 0 : 1, &part);
  }

 private:
  ULONG(WINAPI* reg_)(const Guid*, void*, void*, uint64_t*) = nullptr;
  ULONG(WINAPI* write_)(uint64_t, const etw::EventDescriptor*, ULONG, const etw::EventData*) = nullptr;
  ULONG(WINAPI* unreg_)(uint64_t) = nullptr;
  uint64_t handle_ = 0;
  bool ok_ = false;
};

// The events a consumer received, for a test to wait on.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<TraceEvent> events;
  void Add(const TraceEvent& e) {
    std::lock_guard lock(mu);
    events.push_back(e);
    cv.notify_all();
  }
  bool Saw(uint16_t id) {
    for (const TraceEvent& e : events)
      if (e.id == id) return true;
    return false;
  }
};

// Runs this program again as the child role that starts the named session and ends.
void startInChild(const std::string& name, bool system, const std::wstring& folder) {
  SetEnvironmentVariableW(L"CORVANE_ETW_CHILD", win32::Widen(name)->c_str());
  SetEnvironmentVariableW(L"CORVANE_ETW_CHILD_SYSTEM", system ? L"1" : nullptr);
  SetEnvironmentVariableW(L"CORVANE_ETW_CHILD_FOLDER", folder.empty() ? nullptr : folder.c_str());
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=WinEventTracing.ChildStartsASession";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL made = CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"CORVANE_ETW_CHILD", nullptr);
  ASSERT_TRUE(made);
  win32::Handle process(pi.hProcess), thread(pi.hThread);
  WaitForSingleObject(process.Get(), INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.Get(), &code);
  ASSERT_EQ(code, 0u) << "the child could not start the session";
}

// The seam's contract, on the stand-in and on the system's own library alike.
class Contract {
 public:
  Contract(std::shared_ptr<const EtwApi> api, bool system, std::wstring folder)
      : api_(api), tracing_(api), system_(system), folder_(std::move(folder)) {}

  void SessionOutlivesItsStarterAndANameHoldsOne() {
    std::string name = sessionName("outlives");
    startInChild(name, system_, folder_);
    auto again = tracing_.Start(name, block());
    ASSERT_TRUE(again) << again.error().What();
    EXPECT_FALSE(*again) << "one name, one session";
    ASSERT_TRUE(tracing_.Stop(name));
    auto twice = tracing_.Stop(name);
    ASSERT_FALSE(twice);
    EXPECT_TRUE(twice.error().IsNotFound()) << twice.error().What();
    auto reader = tracing_.OpenRealTime(name, [](const TraceEvent&) {});
    ASSERT_FALSE(reader);
    EXPECT_TRUE(reader.error().IsNotFound()) << reader.error().What();
  }

  void ConsumerGetsWhatItsProvidersWriteUntilTheStop() {
    std::string name = sessionName("reads");
    (void)tracing_.Stop(name);
    auto session = tracing_.Start(name, block());
    ASSERT_TRUE(session) << session.error().What();
    ASSERT_TRUE(*session);
    ASSERT_TRUE(tracing_.Enable(**session, kProvider, 4, 0x10));
    TestProvider provider(*api_);
    ASSERT_TRUE(provider.Ok());
    Received got;
    auto reader = tracing_.OpenRealTime(name, [&](const TraceEvent& e) { got.Add(e); });
    ASSERT_TRUE(reader) << reader.error().What();
    base::Result<> ended;
    std::thread task([&] { ended = (*reader)->Process(); });

    // The system connects a consumer some time after it is opened: a marker is written until
    // it arrives, and only what follows it counts.
    constexpr uint16_t kMarker = 100;
    {
      std::unique_lock lock(got.mu);
      for (int i = 0; i < 100 && !got.Saw(kMarker); ++i) {
        lock.unlock();
        provider.Write(kMarker, 4, 0x10, "m");
        lock.lock();
        got.cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return got.Saw(kMarker); });
      }
    }
    const std::string binary("\x01\0\xff\0\x7f", 5);
    struct Case {
      uint16_t id;
      uint8_t level;
      uint64_t keywords;
      std::string data;
      bool taken;
    } cases[] = {
        {1, 4, 0x10, "abc", true},
        {2, 5, 0x10, "too verbose", false},
        {3, 4, 0x20, "other keywords", false},
        {4, 2, 0x30, binary, true},
        {5, 4, 0x10, "", true},
    };
    for (const Case& c : cases) ASSERT_EQ(provider.Write(c.id, c.level, c.keywords, c.data), 0u);
    {
      // The last case taken has arrived: everything before it has too.
      std::unique_lock lock(got.mu);
      got.cv.wait(lock, [&] { return got.Saw(5); });
    }
    ASSERT_TRUE(tracing_.Stop(name));
    task.join();
    EXPECT_TRUE(ended) << ended.error().What();

    std::vector<TraceEvent> after;
    for (const TraceEvent& e : got.events)
      if (e.id != kMarker) after.push_back(e);
    std::vector<const Case*> taken;
    for (const Case& c : cases)
      if (c.taken) taken.push_back(&c);
    ASSERT_EQ(after.size(), taken.size());
    for (size_t i = 0; i < after.size(); ++i) {
      SCOPED_TRACE(taken[i]->id);
      EXPECT_EQ(after[i].provider, kProvider);
      EXPECT_EQ(after[i].id, taken[i]->id);
      EXPECT_EQ(after[i].level, taken[i]->level);
      EXPECT_EQ(after[i].keywords, taken[i]->keywords);
      EXPECT_EQ(after[i].data, taken[i]->data);
    }
  }

  void ClosingTheConsumerEndsItsProcessWithAnError() {
    std::string name = sessionName("closes");
    (void)tracing_.Stop(name);
    ASSERT_TRUE(*tracing_.Start(name, block()));
    auto reader = tracing_.OpenRealTime(name, [](const TraceEvent&) {});
    ASSERT_TRUE(reader) << reader.error().What();
    base::Result<> ended;
    std::thread task([&] { ended = (*reader)->Process(); });
    (*reader)->Close();
    task.join();
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().IsClosed()) << ended.error().What();
    EXPECT_TRUE(tracing_.Stop(name));
  }

 private:
  std::shared_ptr<const EtwApi> api_;
  Win32EventTracing tracing_;
  bool system_;
  std::wstring folder_;
};

// Each test gets the stand-in with an empty folder of its own.
class WinEventTracing : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"CORVANE_ETW_STAND_IN", scratch_.Wide().c_str());
    auto api = EtwApi::LoadFrom(standInPath());
    ASSERT_TRUE(api) << api.error().What();
    ASSERT_TRUE(GetProcAddress((*api)->module, "EtwStandInRefuse")) << "the system's library was loaded";
    api_ = *api;
    tracing_ = std::make_unique<Win32EventTracing>(api_);
  }
  void TearDown() override { tracing_.reset(); }

  template <typename F>
  F standIn(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(api_->module, name)));
  }
  Contract contract() { return Contract(api_, false, scratch_.Wide()); }

  platform::win32::testing::ScratchFolder scratch_;  // outlives the tracing that writes in it
  std::shared_ptr<const EtwApi> api_;
  std::unique_ptr<Win32EventTracing> tracing_;
};

TEST_F(WinEventTracing, ASessionOutlivesItsStarterAndANameHoldsOne) {
  contract().SessionOutlivesItsStarterAndANameHoldsOne();
}

TEST_F(WinEventTracing, AConsumerGetsWhatItsProvidersWriteUntilTheStop) {
  contract().ConsumerGetsWhatItsProvidersWriteUntilTheStop();
}

TEST_F(WinEventTracing, ClosingTheConsumerEndsItsProcessWithAnError) {
  contract().ClosingTheConsumerEndsItsProcessWithAnError();
}

TEST_F(WinEventTracing, StartIsCheckedHereAndTheLibrarysAnswersKeepTheirKinds) {
  auto refuse = standIn<void(WINAPI*)(BOOL)>("EtwStandInRefuse");
  std::string noTracedGuid = block();
  put(noTracedGuid, 44, 0);
  struct Case {
    const char* what;
    std::string block;
    bool refused;
    const char* error;
    bool denied;
  } cases[] = {
      {"a block shorter than its structure", std::string(100, '\0'), false, "shorter than its structure", false},
      {"a block the library refuses", noTracedGuid, false, "(error 87)", false},
      {"a caller who may not trace", block(), true, "(error 5)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    refuse(c.refused);
    auto started = tracing_->Start("Corvane Traffic", c.block);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().What().find(c.error), std::string::npos) << started.error().What();
    EXPECT_NE(started.error().What().find("trace: start \"Corvane Traffic\""), std::string::npos);
    EXPECT_EQ(started.error().IsAccessDenied(), c.denied);
  }
  refuse(false);
  auto session = tracing_->Start("Corvane Traffic", block());
  ASSERT_TRUE(session && *session);
  ASSERT_TRUE(tracing_->Stop("corvane traffic"));
  auto stale = tracing_->Enable(**session, kProvider, 4, 0);
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().What().find("(error 6)"), std::string::npos) << stale.error().What();
}

TEST_F(WinEventTracing, ABrokenDeliveryEndsProcessWithTheSystemsReason) {
  ASSERT_TRUE(*tracing_->Start("Corvane Traffic", block()));
  auto reader = tracing_->OpenRealTime("Corvane Traffic", [](const TraceEvent&) {});
  ASSERT_TRUE(reader);
  EXPECT_EQ(standIn<int(WINAPI*)(const wchar_t*)>("EtwStandInConsumers")(L"Corvane Traffic"), 1);
  ASSERT_EQ(standIn<ULONG(WINAPI*)(const wchar_t*, ULONG)>("EtwStandInBreak")(L"Corvane Traffic", 1450), 0u);
  auto ended = (*reader)->Process();
  ASSERT_FALSE(ended);
  EXPECT_NE(ended.error().What().find("trace: read \"Corvane Traffic\""), std::string::npos) << ended.error().What();
  EXPECT_NE(ended.error().What().find("(error 1450)"), std::string::npos) << ended.error().What();
  reader->reset();
  EXPECT_EQ(standIn<int(WINAPI*)(const wchar_t*)>("EtwStandInConsumers")(L"Corvane Traffic"), 0);
}

TEST(WinEventTracingLoad, AMissingLibraryOrFunctionIsAClearError) {
  auto absent = EtwApi::LoadFrom("C:\\no-such-folder\\etw-standin.dll");
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().What().find("etw-standin.dll"), std::string::npos) << absent.error().What();
  // The WireGuard stand-in beside the program is a library without any of the functions.
  auto other = EtwApi::LoadFrom(win32::Narrow(programFolder()) + "\\wireguard.dll");
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().What().find("lacks StartTraceW, ControlTraceW"), std::string::npos) << other.error().What();
  EXPECT_TRUE(other.error().IsNotFound());
}

// The child role of ASessionOutlivesItsStarter: starts the named session and ends.
TEST_F(WinEventTracing, ChildStartsASession) {
  wchar_t name[256];
  if (!GetEnvironmentVariableW(L"CORVANE_ETW_CHILD", name, 256)) GTEST_SKIP() << "only as a child";
  wchar_t parent[MAX_PATH];
  if (GetEnvironmentVariableW(L"CORVANE_ETW_CHILD_FOLDER", parent, MAX_PATH)) {
    SetEnvironmentVariableW(L"CORVANE_ETW_STAND_IN", parent);
  }
  wchar_t system[4];
  bool onSystem = GetEnvironmentVariableW(L"CORVANE_ETW_CHILD_SYSTEM", system, 4) > 0;
  auto api = onSystem ? EtwApi::LoadSystem() : EtwApi::LoadFrom(standInPath());
  ASSERT_TRUE(api) << api.error().What();
  Win32EventTracing tracing(*api);
  auto session = tracing.Start(win32::Narrow(name), block());
  ASSERT_TRUE(session) << session.error().What();
  ASSERT_TRUE(*session);
}

// The same contract on the machine's own tracing; it needs a real session and the right to
// run one (an administrator).
class WinEventTracingOnTheSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = EtwApi::LoadSystem();
    ASSERT_TRUE(api) << api.error().What();
    api_ = *api;
  }
  Contract contract() { return Contract(api_, true, L""); }
  std::shared_ptr<const EtwApi> api_;
};

TEST_F(WinEventTracingOnTheSystem, ASessionOutlivesItsStarterAndANameHoldsOne) {
  contract().SessionOutlivesItsStarterAndANameHoldsOne();
}

TEST_F(WinEventTracingOnTheSystem, AConsumerGetsWhatItsProvidersWriteUntilTheStop) {
  contract().ConsumerGetsWhatItsProvidersWriteUntilTheStop();
}

TEST_F(WinEventTracingOnTheSystem, ClosingTheConsumerEndsItsProcessWithAnError) {
  contract().ClosingTheConsumerEndsItsProcessWithAnError();
}

}  // namespace event_tracing_test
