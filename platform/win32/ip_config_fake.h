#pragma once

// For tests: an IP helper that stands in for the system's, whose writes wine does not carry out.

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/ip_config.h"

namespace platform::win32 {

// The IP helper of a machine with one tunnel interface: it holds rows, records each write as a
// line and can be told to answer a call with an error.
struct FakeIpHelper {
  // The interface number of the one interface; every other is unknown. With 0 every number
  // is known, and `named` keeps the numbers the calls named.
  static constexpr uint64_t kLuid = uint64_t{53} << 48 | uint64_t{1} << 24;
  uint64_t luid = kLuid;
  std::vector<uint64_t> named;

  // The initialisers fill every byte of a new row with kDefault, standing for the system's
  // defaults: a test then tells the fields the plan set from those it left to the system.
  static constexpr unsigned char kDefault = 0x5a;
  int madeAddresses = 0, madeRoutes = 0;

  std::vector<MIB_UNICASTIPADDRESS_ROW> held;
  std::vector<MIB_IPFORWARD_ROW2> routes;
  MIB_IPINTERFACE_ROW interfaces[2]{};
  std::vector<std::string> writes;
  GUID guid{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
  std::wstring nameServers;
  ULONG64 dnsFlags = 0;
  DWORD failDns = 0;

  DWORD known(uint64_t l) {
    named.push_back(l);
    return luid == 0 || l == luid ? NO_ERROR : ERROR_NOT_FOUND;
  }
  MIB_IPINTERFACE_ROW& of(ADDRESS_FAMILY f) { return interfaces[f == AF_INET ? 0 : 1]; }

  IpHelperCalls Calls() {
    IpHelperCalls c;
    c.newAddress = [this](MIB_UNICASTIPADDRESS_ROW& r) {
      ++madeAddresses;
      std::memset(&r, kDefault, sizeof r);
    };
    c.newRoute = [this](MIB_IPFORWARD_ROW2& r) {
      ++madeRoutes;
      std::memset(&r, kDefault, sizeof r);
    };
    c.addresses = [this](uint64_t luid, std::vector<MIB_UNICASTIPADDRESS_ROW>& into) {
      if (DWORD e = known(luid)) return e;
      into = held;
      return DWORD{NO_ERROR};
    };
    c.addAddress = [this](const MIB_UNICASTIPADDRESS_ROW& r) {
      if (DWORD e = known(r.InterfaceLuid.Value)) return e;
      writes.push_back("add " + PrefixOf(r).ToString());
      held.push_back(r);
      return DWORD{NO_ERROR};
    };
    c.removeAddress = [this](const MIB_UNICASTIPADDRESS_ROW& r) {
      writes.push_back("remove " + PrefixOf(r).ToString());
      std::erase_if(held, [&](const MIB_UNICASTIPADDRESS_ROW& h) { return PrefixOf(h) == PrefixOf(r); });
      return DWORD{NO_ERROR};
    };
    c.addRoute = [this](const MIB_IPFORWARD_ROW2& r) {
      if (DWORD e = known(r.InterfaceLuid.Value)) return e;
      for (const auto& have : routes) {
        if (std::memcmp(&have.DestinationPrefix, &r.DestinationPrefix, sizeof r.DestinationPrefix) == 0) {
          return DWORD{ERROR_OBJECT_ALREADY_EXISTS};
        }
      }
      writes.push_back("route " +
                       Prefix{AddressOf(r.DestinationPrefix.Prefix), r.DestinationPrefix.PrefixLength}.ToString());
      routes.push_back(r);
      return DWORD{NO_ERROR};
    };
    c.readInterface = [this](MIB_IPINTERFACE_ROW& r) {
      if (DWORD e = known(r.InterfaceLuid.Value)) return e;
      r = of(r.Family);
      return DWORD{NO_ERROR};
    };
    c.writeInterface = [this](MIB_IPINTERFACE_ROW& r) {
      writes.push_back(std::string("interface ") + (r.Family == AF_INET ? "v4" : "v6"));
      of(r.Family) = r;
      return DWORD{NO_ERROR};
    };
    c.interfaceGuid = [this](uint64_t luid, GUID& into) {
      if (DWORD e = known(luid)) return e;
      into = guid;
      return DWORD{NO_ERROR};
    };
    c.setNameServers = [this](const GUID& g, const DnsInterfaceSettings& s) {
      if (failDns) return failDns;
      if (std::memcmp(&g, &guid, sizeof g) != 0) return DWORD{ERROR_NOT_FOUND};
      writes.push_back("name servers");
      nameServers = s.NameServer;
      dnsFlags = s.Flags;
      return DWORD{NO_ERROR};
    };
    return c;
  }
};

}  // namespace platform::win32
