// The IP helper's own functions behind the table that Win32IpConfig calls.

#include "platform/win32/ip_config.h"

namespace platform::win32 {
namespace {

DWORD addressesOf(uint64_t luid, std::vector<MIB_UNICASTIPADDRESS_ROW>& into) {
  PMIB_UNICASTIPADDRESS_TABLE table = nullptr;
  if (DWORD code = ::GetUnicastIpAddressTable(AF_UNSPEC, &table)) return code;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    if (table->Table[i].InterfaceLuid.Value == luid) into.push_back(table->Table[i]);
  }
  ::FreeMibTable(table);
  return NO_ERROR;
}

DWORD interfaceGuidOf(uint64_t luid, GUID& into) {
  NET_LUID l;
  l.Value = luid;
  return ::ConvertInterfaceLuidToGuid(&l, &into);
}

using SetDnsFunction = DWORD(WINAPI*)(GUID, const DnsInterfaceSettings*);

DWORD setNameServersOf(const GUID& guid, const DnsInterfaceSettings& settings) {
  // iphlpapi is linked, so the module is loaded already; the function may not be in it.
  static const SetDnsFunction set = [] {
    HMODULE m = ::GetModuleHandleW(L"iphlpapi.dll");
    FARPROC p = m ? ::GetProcAddress(m, "SetInterfaceDnsSettings") : nullptr;
    return reinterpret_cast<SetDnsFunction>(reinterpret_cast<void (*)()>(p));
  }();
  if (!set) return ERROR_PROC_NOT_FOUND;
  return set(guid, &settings);
}

}  // namespace

IpHelperCalls SystemIpHelper() {
  IpHelperCalls c;
  c.newAddress = [](MIB_UNICASTIPADDRESS_ROW& r) { ::InitializeUnicastIpAddressEntry(&r); };
  c.newRoute = [](MIB_IPFORWARD_ROW2& r) { ::InitializeIpForwardEntry(&r); };
  c.addresses = addressesOf;
  c.addAddress = [](const MIB_UNICASTIPADDRESS_ROW& r) {
    return static_cast<DWORD>(::CreateUnicastIpAddressEntry(&r));
  };
  c.removeAddress = [](const MIB_UNICASTIPADDRESS_ROW& r) {
    return static_cast<DWORD>(::DeleteUnicastIpAddressEntry(&r));
  };
  c.addRoute = [](const MIB_IPFORWARD_ROW2& r) { return static_cast<DWORD>(::CreateIpForwardEntry2(&r)); };
  c.readInterface = [](MIB_IPINTERFACE_ROW& r) { return static_cast<DWORD>(::GetIpInterfaceEntry(&r)); };
  c.writeInterface = [](MIB_IPINTERFACE_ROW& r) { return static_cast<DWORD>(::SetIpInterfaceEntry(&r)); };
  c.interfaceGuid = interfaceGuidOf;
  c.setNameServers = setNameServersOf;
  return c;
}

}  // namespace platform::win32
