#pragma once

// The IP configuration of an interface on Windows, through the IP helper. Every call to the
// system goes through one table of functions (IpHelperCalls), so tests can stand in for the
// system's writes, which wine does not carry out.

#include <functional>
#include <vector>

#include "platform/ip_config.h"
#include "platform/win32/ip_config_rows.h"

namespace platform::win32 {

// Each answers a Win32 error code, 0 for success; the two initialisers answer nothing.
struct IpHelperCalls {
  // A new row with the system's defaults, made before the plan's values are set on it.
  std::function<void(MIB_UNICASTIPADDRESS_ROW&)> newAddress;
  std::function<void(MIB_IPFORWARD_ROW2&)> newRoute;
  // The unicast addresses the interface holds now.
  std::function<DWORD(uint64_t luid, std::vector<MIB_UNICASTIPADDRESS_ROW>& into)> addresses;
  std::function<DWORD(const MIB_UNICASTIPADDRESS_ROW&)> addAddress;
  std::function<DWORD(const MIB_UNICASTIPADDRESS_ROW&)> removeAddress;
  std::function<DWORD(const MIB_IPFORWARD_ROW2&)> addRoute;
  std::function<DWORD(MIB_IPINTERFACE_ROW&)> readInterface;
  std::function<DWORD(MIB_IPINTERFACE_ROW&)> writeInterface;
  std::function<DWORD(uint64_t luid, GUID& into)> interfaceGuid;
  std::function<DWORD(const GUID&, const DnsInterfaceSettings&)> setNameServers;
};

// The system's own: iphlpapi, with SetInterfaceDnsSettings looked up when first used (it is
// missing before Windows 10 2004, which then fails as a missing function).
IpHelperCalls SystemIpHelper();

class Win32IpConfig final : public platform::IpConfig {
 public:
  explicit Win32IpConfig(IpHelperCalls calls = SystemIpHelper());

  base::Result<> SetAddresses(uint64_t luid, const std::vector<Prefix>& addresses) override;
  base::Result<> AddRoute(uint64_t luid, const Prefix& destination, const Address& nextHop, uint32_t metric) override;
  base::Result<> SetInterface(uint64_t luid, IpFamily family, const InterfaceSettings& settings) override;
  base::Result<> SetNameServers(uint64_t luid, IpFamily family, const std::vector<Address>& servers) override;

 private:
  IpHelperCalls calls_;
};

}  // namespace platform::win32
