#pragma once

// The IP helper's records built from our values, and our values read back from them: an
// address row, a route row, the metric and packet size on an interface row, and the name
// server settings. Only memory is touched here; ip_config.cpp hands the records to the system.

#include "base/windows_api.h"
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ip_config.h"

namespace platform::win32 {

SOCKADDR_INET SocketAddressOf(const Address& a);
Address AddressOf(const SOCKADDR_INET& s);

// The system's documentation wants each new address and route row made by its initialiser
// (InitializeUnicastIpAddressEntry, InitializeIpForwardEntry) before a create call; these set
// on such a row what the plan sets and leave every other field as the initialiser left it.

// A manual address, valid and preferred for ever, on the interface.
void SetAddressRow(MIB_UNICASTIPADDRESS_ROW& row, uint64_t luid, const Prefix& p);
Prefix PrefixOf(const MIB_UNICASTIPADDRESS_ROW& row);

// A manual route that lives until it is removed (or the interface goes).
void SetRouteRow(MIB_IPFORWARD_ROW2& row, uint64_t luid, const Prefix& destination, const Address& nextHop,
                 uint32_t metric);

// The row to read an interface's settings of one family into.
MIB_IPINTERFACE_ROW InterfaceRowFor(uint64_t luid, IpFamily family);
// Our metric and packet size put on a row read from the system, ready to be written back.
void ApplySettings(MIB_IPINTERFACE_ROW& row, const InterfaceSettings& settings);

// The name server settings of an interface, as SetInterfaceDnsSettings takes them (Windows 10
// 2004 and later; older headers lack the record).
struct DnsInterfaceSettings {
  ULONG Version;
  ULONG64 Flags;
  PWSTR Domain;
  PWSTR NameServer;
  PWSTR SearchList;
  ULONG RegistrationEnabled;
  ULONG RegisterAdapterName;
  ULONG EnableLLMNR;
  ULONG QueryAdapterName;
  PWSTR ProfileNameServer;
};
inline constexpr ULONG kDnsSettingsVersion1 = 1;
inline constexpr ULONG64 kDnsSettingIpv6 = 0x0001;
inline constexpr ULONG64 kDnsSettingNameServer = 0x0002;
inline constexpr ULONG64 kDnsSettingSearchList = 0x0004;

// The texts the settings point at live here, beside them.
struct DnsSettingsRecord {
  std::wstring nameServers;
  std::wstring searchList;
  DnsInterfaceSettings settings{};
};
// The family's servers (a list of one family, see wgconfig::NameServerList) and an empty
// search list, both replacing what the interface had.
base::Result<std::unique_ptr<DnsSettingsRecord>> DnsSettingsFor(IpFamily family, const std::vector<Address>& servers);

}  // namespace platform::win32
