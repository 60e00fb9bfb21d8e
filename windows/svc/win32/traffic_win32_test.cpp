#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <string>

#include "platform/etw/etw_abi.h"
#include "platform/win32/event_tracing.h"
#include "platform/win32/scratch_folder.h"
#include "platform/win32/wide.h"
#include "windows/svc/traffic.h"

namespace windows::svc {
namespace traffic_win32_test {

using platform::win32::EtwApi;
using platform::win32::Win32EventTracing;

std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}

const std::string zoom = "\\device\\harddiskvolume3\\apps\\zoom.exe";

// The data use on the stand-in trace library: the service's own properties block, its
// providers and the counter, fed by a provider that writes as the kernel's network provider.
class TrafficOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t self[MAX_PATH];
    SetEnvironmentVariableW(L"CORVANE_ETW_STAND_IN", scratch_.Wide().c_str());
    std::wstring program(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
    auto api =
        EtwApi::LoadFrom(platform::win32::Narrow(program.substr(0, program.find_last_of(L'\\'))) + "\\etw-standin.dll");
    ASSERT_TRUE(api) << api.error().What();
    api_ = *api;
    tracing_ = std::make_unique<Win32EventTracing>(api_);
  }
  template <typename F>
  F standIn(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(api_->module, name)));
  }

  // Writes one IPv4 send or receive of the process as the kernel's network provider does.
  void network(uint16_t id, uint32_t pid, uint32_t bytes) {
    auto reg = standIn<ULONG(WINAPI*)(const platform::Guid*, void*, void*, uint64_t*)>("EventRegister");
    auto write = standIn<ULONG(WINAPI*)(uint64_t, const platform::etw::EventDescriptor*, ULONG,
                                        const platform::etw::EventData*)>("EventWrite");
    auto unreg = standIn<ULONG(WINAPI*)(uint64_t)>("EventUnregister");
    platform::Guid provider = *platform::ParseGuid(kNetworkProvider);
    uint64_t handle = 0;
    ASSERT_EQ(reg(&provider, nullptr, nullptr, &handle), 0u);
    std::string data = le32(pid) + le32(bytes) + std::string("\x5d\xb8\xd8\x22\x0a\x00\x00\x02\x01\xbb\xc3\x50", 12) +
                       std::string(16, '\0');
    platform::etw::EventDescriptor d{};
    d.id = id;
    d.level = 4;
    d.keyword = 0x10;
    platform::etw::EventData part{reinterpret_cast<uintptr_t>(data.data()), static_cast<uint32_t>(data.size()), 0};
    ASSERT_EQ(write(handle, &d, 1, &part), 0u);
    unreg(handle);
  }

  platform::win32::testing::ScratchFolder scratch_;  // outlives the tracing that writes in it
  std::shared_ptr<const EtwApi> api_;
  std::unique_ptr<Win32EventTracing> tracing_;
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
};

TEST_F(TrafficOnWindows, CountsWhatTheKernelReportsPerProgramAndTakesOverALeftTrace) {
  // An earlier run's trace, left running.
  ASSERT_TRUE(*tracing_->Start(std::string(kTraceName), TraceProperties()));
  auto traffic = Traffic::Open(
      *tracing_, [](uint32_t pid) { return pid == 1200 ? zoom : std::string(); }, clock_);
  ASSERT_TRUE(traffic) << traffic.error().What();
  network(10, 1200, 1000);
  network(11, 1200, 250);
  network(10, 1200, 24);
  // The stop reaches the reader after every event written before it.
  (*traffic)->Close();
  core::TrafficTake take = (*traffic)->Take();
  EXPECT_FALSE(take.Error);
  ASSERT_EQ(take.Rows.size(), 1u);
  EXPECT_EQ(take.Rows[0].Path, zoom);
  EXPECT_EQ(take.Rows[0].Tx, 1024u);
  EXPECT_EQ(take.Rows[0].Rx, 250u);
  EXPECT_TRUE(tracing_->Stop(kTraceName).error().IsNotFound());
}

TEST_F(TrafficOnWindows, ACallerWhoMayNotTraceIsToldWhy) {
  standIn<void(WINAPI*)(BOOL)>("EtwStandInRefuse")(TRUE);
  auto traffic = Traffic::Open(
      *tracing_, [](uint32_t) { return std::string(); }, clock_);
  ASSERT_FALSE(traffic);
  // The system's own words for the code lie between; they differ between Windows and wine.
  std::string what = traffic.error().What();
  EXPECT_EQ(what.rfind("tracing could not start (trace: start \"Corvane Traffic\": ", 0), 0u) << what;
  EXPECT_TRUE(what.ends_with(" (error 5))")) << what;
}

}  // namespace traffic_win32_test
}  // namespace windows::svc
