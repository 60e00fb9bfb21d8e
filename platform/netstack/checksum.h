#pragma once

#include <cstdint>
#include <string_view>

#include "platform/netstack/address.h"

namespace platform::netstack {

// The internet checksum (RFC 1071): the one's-complement sum of big-endian 16-bit words.
// Pieces may be added in several calls, of any length; the result is as if they were one run of bytes.
class Checksum {
 public:
  void Add(std::string_view bytes);
  void Add16(uint16_t value);
  // The IPv4 or IPv6 pseudo header that TCP's checksum covers.
  void AddPseudoHeader(const Address& src, const Address& dst, uint8_t protocol, uint32_t length);
  // The complement of the folded sum: the value to store in a header. A run that already holds its
  // correct checksum gives 0.
  uint16_t Finish() const;

 private:
  uint64_t sum_ = 0;
  bool odd_ = false;  // the next byte is the low half of a word
};

uint16_t InternetChecksum(std::string_view bytes);

}  // namespace platform::netstack
