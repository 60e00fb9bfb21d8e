// The batch receive of a UDP socket spelled with its single form, for sockets that have no
// batch call of their own.

#include "platform/net.h"

namespace platform {

base::Result<size_t> UdpSocket::ReceiveMany(std::span<const std::span<uint8_t>> into, std::span<Datagram> got) {
  if (into.empty() || got.empty()) return size_t{0};
  auto one = ReceiveFrom(into[0]);
  if (!one) return base::Fail(one.error());
  got[0] = *one;
  return size_t{1};
}

}  // namespace platform
