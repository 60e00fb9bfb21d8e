#include "platform/win32/adapters.h"

// The Windows API and winsock2.h before iphlpapi.h, as the address types need.
#include "base/windows_api.h"
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>

#include <array>
#include <cstring>

#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST;

// A socket address of either family as ours; anything else is no address.
base::Address addressOf(const SOCKET_ADDRESS& a) {
  if (a.lpSockaddr == nullptr) return {};
  if (a.lpSockaddr->sa_family == AF_INET && a.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a.lpSockaddr);
    std::array<uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
    return base::Address::V4(bytes);
  }
  if (a.lpSockaddr->sa_family == AF_INET6 && a.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a.lpSockaddr);
    std::array<uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
    return base::Address::V6(bytes);
  }
  return {};
}

AdapterInfo infoOf(const IP_ADAPTER_ADDRESSES& a) {
  AdapterInfo info;
  info.name =
      a.FriendlyName != nullptr ? Narrow(a.FriendlyName) : std::string(a.AdapterName != nullptr ? a.AdapterName : "");
  info.up = a.OperStatus == IfOperStatusUp;
  info.loopback = a.IfType == IF_TYPE_SOFTWARE_LOOPBACK;
  for (const auto* s = a.FirstDnsServerAddress; s != nullptr; s = s->Next) {
    if (auto address = addressOf(s->Address); address.Valid()) info.nameServers.push_back(address);
  }
  return info;
}

}  // namespace

base::Result<AdapterList> Win32Adapters::List(uint32_t bufferSize) const {
  // Eight-byte units: the list's records are laid out for that alignment.
  std::vector<uint64_t> buffer((bufferSize + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  auto* first = buffer.empty() ? nullptr : reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
  ULONG size = bufferSize;
  ULONG rc = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, first, &size);
  AdapterList out;
  if (rc == ERROR_BUFFER_OVERFLOW) {
    out.fits = false;
    out.needed = size;
    return out;
  }
  if (rc == ERROR_NO_DATA) return out;
  if (rc != ERROR_SUCCESS) return base::Fail(Win32Error("adapters", rc));
  for (const auto* a = first; a != nullptr; a = a->Next) out.adapters.push_back(infoOf(*a));
  return out;
}

}  // namespace platform::win32
