#pragma once

// The system's socket addresses and ours, both ways: one form for both backends, whose socket
// headers lay sockaddr_in and sockaddr_in6 out alike.

#include <array>
#include <cstring>

#ifdef _WIN32
#include "base/windows_api.h"
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "base/address.h"

namespace platform {

// Fills `out` with the address and answers the length of the form used.
inline int ToSockaddr(const base::AddrPort& a, sockaddr_storage& out) {
  std::memset(&out, 0, sizeof out);
  auto bytes = a.address.Bytes();
  if (a.address.IsV6()) {
    auto* s = reinterpret_cast<sockaddr_in6*>(&out);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(a.port);
    std::memcpy(&s->sin6_addr, bytes.data(), 16);
    return sizeof(sockaddr_in6);
  }
  auto* s = reinterpret_cast<sockaddr_in*>(&out);
  s->sin_family = AF_INET;
  s->sin_port = htons(a.port);
  if (bytes.size() == 4) std::memcpy(&s->sin_addr, bytes.data(), 4);
  return sizeof(sockaddr_in);
}

// The address of an IPv4 or IPv6 form; none for another family.
inline base::AddrPort FromSockaddr(const sockaddr_storage& s) {
  if (s.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&s);
    std::array<uint8_t, 16> b{};
    std::memcpy(b.data(), &a->sin6_addr, 16);
    return {base::Address::V6(b), ntohs(a->sin6_port)};
  }
  if (s.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&s);
    std::array<uint8_t, 4> b{};
    std::memcpy(b.data(), &a->sin_addr, 4);
    return {base::Address::V4(b), ntohs(a->sin_port)};
  }
  return {};
}

}  // namespace platform
