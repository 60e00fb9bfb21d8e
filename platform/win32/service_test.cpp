#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32/service_host.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/test_peers/peer_process.h"
#include "platform/win32/test_peers/peers.h"
#include "platform/win32/wide.h"

namespace service_test {

using platform::ServiceState;
using platform::win32::Win32Dispatcher;
using platform::win32::Win32ServiceManager;
using platform::win32::peers::BesideMe;
using platform::win32::peers::PeerProcess;
namespace peers = platform::win32::peers;

constexpr auto kWait = base::seconds(60);
// Each run installs a service of its own name, so that runs side by side never meet.
const std::string kName = platform::win32::peers::UniqueName(peers::kTestService);

std::string serviceProgram() { return platform::win32::Narrow(BesideMe(L"win32_test_service.exe")); }

// Whether the manager is starting some service now. A process that calls the dispatcher then
// may meet the control pipe meant for that service's process (wine hands it to whoever opens it
// first), so the test of a process outside the manager waits until no start is under way.
bool aStartIsUnderWay() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  if (manager == nullptr) return false;
  DWORD needed = 0, count = 0, resume = 0;
  EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, nullptr, 0, &needed, &count,
                        &resume, nullptr);
  std::vector<BYTE> buffer(needed + 4096);
  resume = 0;
  bool starting = false;
  if (EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr)) {
    auto* services = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      starting = starting || services[i].ServiceStatusProcess.dwCurrentState == SERVICE_START_PENDING;
    }
  }
  CloseServiceHandle(manager);
  return starting;
}

TEST(Win32Service, InstalledStartedInterrogatedStoppedAndRemoved) {
  Win32ServiceManager manager(/*startsWithWindows=*/false);
  // Installing again replaces the program: the first one does not exist.
  ASSERT_TRUE(manager.Install(kName, "C:\\nowhere\\missing.exe"));
  ASSERT_TRUE(manager.Install(kName, serviceProgram()));

  auto started = manager.Start(kName, kWait);
  ASSERT_TRUE(started) << started.error().What();
  EXPECT_EQ(started->state, ServiceState::Running);
  EXPECT_TRUE(started->acceptsStop);
  auto again = manager.Start(kName, kWait);
  EXPECT_FALSE(again);

  for (int i = 0; i < 2; ++i) {
    auto asked = manager.Interrogate(kName);
    ASSERT_TRUE(asked) << asked.error().What();
    EXPECT_EQ(asked->state, ServiceState::Running);
  }
  auto queried = manager.Query(kName);
  ASSERT_TRUE(queried) << queried.error().What();
  EXPECT_EQ(queried->state, ServiceState::Running);

  auto stopped = manager.Stop(kName, kWait);
  ASSERT_TRUE(stopped) << stopped.error().What();
  EXPECT_EQ(stopped->state, ServiceState::Stopped);
  // The service saw both interrogations and knew it ran under the manager.
  EXPECT_TRUE(stopped->exit.serviceSpecific);
  EXPECT_EQ(stopped->exit.code, peers::kServedBase + 2);
  EXPECT_FALSE(manager.Stop(kName, kWait));
  EXPECT_FALSE(manager.Interrogate(kName));

  ASSERT_TRUE(manager.Remove(kName));
  auto gone = manager.Query(kName);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().IsNotFound()) << gone.error().What();
}

TEST(Win32Service, AProgramOutsideTheManagerIsToldSo) {
  EXPECT_FALSE(Win32Dispatcher().UnderManager());
  for (int i = 0; i < 600 && aStartIsUnderWay(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  PeerProcess outside(L"win32_test_service.exe", {});
  ASSERT_TRUE(outside.Started());
  EXPECT_EQ(outside.Wait(), static_cast<DWORD>(peers::kOutsideShown));
}

TEST(Win32Service, AServiceUnknownToTheManagerIsNotFound) {
  Win32ServiceManager manager(false);
  for (auto r : {manager.Query("CorvaneNoSuchService"), manager.Start("CorvaneNoSuchService", kWait),
                 manager.Stop("CorvaneNoSuchService", kWait)}) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().IsNotFound()) << r.error().What();
  }
}

}  // namespace service_test
