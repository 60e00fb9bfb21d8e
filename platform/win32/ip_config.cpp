// Each seam call as the IP helper's steps: read what the interface holds, decide the change
// (platform/wgconfig), then write it row by row.

#include "platform/win32/ip_config.h"

#include <cstdio>
#include <string>

#include "platform/wgconfig/ip_plan.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

std::string luidText(uint64_t luid) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(luid));
  return text;
}

// The system answers an interface it does not know with one of these.
bool unknownInterface(DWORD code) { return code == ERROR_NOT_FOUND || code == ERROR_FILE_NOT_FOUND; }

base::Error failure(uint64_t luid, std::string_view what, DWORD code) {
  if (unknownInterface(code)) return base::NotFound("ip config: no interface " + luidText(luid));
  return Win32Error("ip config: " + std::string(what), code);
}

const char* familyText(IpFamily f) { return f == IpFamily::V4 ? "IPv4" : "IPv6"; }

}  // namespace

Win32IpConfig::Win32IpConfig(IpHelperCalls calls) : calls_(std::move(calls)) {}

base::Result<> Win32IpConfig::SetAddresses(uint64_t luid, const std::vector<Prefix>& addresses) {
  std::vector<MIB_UNICASTIPADDRESS_ROW> held;
  if (DWORD code = calls_.addresses(luid, held)) return base::Fail(failure(luid, "list the addresses", code));
  std::vector<Prefix> have;
  for (const auto& row : held) have.push_back(PrefixOf(row));
  auto changes = wgconfig::PlanAddresses(have, addresses);
  for (const auto& p : changes.remove) {
    for (const auto& row : held) {
      if (!(PrefixOf(row) == p)) continue;
      DWORD code = calls_.removeAddress(row);
      // Gone already (the interface dropped it meanwhile) is what was wanted.
      if (code && code != ERROR_NOT_FOUND) return base::Fail(failure(luid, "remove the address " + p.ToString(), code));
    }
  }
  for (const auto& p : changes.add) {
    MIB_UNICASTIPADDRESS_ROW row;
    calls_.newAddress(row);
    SetAddressRow(row, luid, p);
    if (DWORD code = calls_.addAddress(row)) {
      return base::Fail(failure(luid, "add the address " + p.ToString(), code));
    }
  }
  return {};
}

base::Result<> Win32IpConfig::AddRoute(uint64_t luid, const Prefix& destination, const Address& nextHop,
                                       uint32_t metric) {
  MIB_IPFORWARD_ROW2 row;
  calls_.newRoute(row);
  SetRouteRow(row, luid, destination, nextHop, metric);
  DWORD code = calls_.addRoute(row);
  if (code == ERROR_OBJECT_ALREADY_EXISTS) {
    return base::Fail("ip config: the route " + destination.ToString() + " exists already");
  }
  if (code) return base::Fail(failure(luid, "add the route " + destination.ToString(), code));
  return {};
}

base::Result<> Win32IpConfig::SetInterface(uint64_t luid, IpFamily family, const InterfaceSettings& settings) {
  MIB_IPINTERFACE_ROW row = InterfaceRowFor(luid, family);
  std::string what = std::string("the ") + familyText(family) + " settings";
  if (DWORD code = calls_.readInterface(row)) return base::Fail(failure(luid, "read " + what, code));
  ApplySettings(row, settings);
  if (DWORD code = calls_.writeInterface(row)) return base::Fail(failure(luid, "write " + what, code));
  return {};
}

base::Result<> Win32IpConfig::SetNameServers(uint64_t luid, IpFamily family, const std::vector<Address>& servers) {
  auto record = DnsSettingsFor(family, servers);
  if (!record) return base::Fail(record.error());
  GUID guid;
  if (DWORD code = calls_.interfaceGuid(luid, guid)) return base::Fail(failure(luid, "find the interface", code));
  if (DWORD code = calls_.setNameServers(guid, (*record)->settings)) {
    return base::Fail(failure(luid, std::string("set the ") + familyText(family) + " name servers", code));
  }
  return {};
}

}  // namespace platform::win32
