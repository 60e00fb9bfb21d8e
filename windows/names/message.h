#pragma once

// DNS messages (RFC 1035, with the AAAA type of RFC 3596 and the OPT pseudo-record of EDNS(0))
// read and written by our own code. Every length is checked against what is left of the
// message: a name may hold at most 255 bytes and 63 per label, a compression pointer may only
// point backwards, and a count larger than the records present fails the read.
//
// Names are texts of labels joined by dots, without a final dot ("" is the root). A label
// byte that is a dot, a backslash or not a printable ASCII character is written as \DDD, so a
// name read from the wire never reads as more labels than it has.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace windows::names {

inline constexpr uint16_t TypeA = 1;
inline constexpr uint16_t TypeCNAME = 5;
inline constexpr uint16_t TypeAAAA = 28;
inline constexpr uint16_t TypeOPT = 41;
inline constexpr uint16_t ClassIN = 1;

inline constexpr size_t HeaderSize = 12;
inline constexpr size_t MaxName = 255;  // bytes on the wire, lengths and final zero included

// The header's flags word (its second 16 bits), each bit and field named once.
inline constexpr uint16_t FlagQR = 0x8000;      // a response
inline constexpr uint16_t OpcodeMask = 0x7800;  // the kind of query; 0 for a standard one
inline constexpr uint16_t FlagAA = 0x0400;      // an authoritative answer
inline constexpr uint16_t FlagTC = 0x0200;      // truncated: the whole answer did not fit
inline constexpr uint16_t FlagRD = 0x0100;      // recursion desired
inline constexpr uint16_t FlagRA = 0x0080;      // recursion available
inline constexpr uint16_t RcodeMask = 0x000f;   // the response code
inline constexpr uint16_t RcodeNoError = 0;
inline constexpr uint16_t RcodeFormErr = 1;
inline constexpr uint16_t RcodeServFail = 2;
inline constexpr uint16_t RcodeNxDomain = 3;

// The flags word of a message at least HeaderSize long, read or written in place.
inline uint16_t FlagsOf(std::span<const uint8_t> wire) { return static_cast<uint16_t>(wire[2] << 8 | wire[3]); }
inline void SetFlags(std::span<uint8_t> wire, uint16_t flags) {
  wire[2] = static_cast<uint8_t>(flags >> 8);
  wire[3] = static_cast<uint8_t>(flags);
}

struct Header {
  uint16_t id = 0;
  uint16_t flags = 0;  // QR, opcode, AA, TC, RD, RA, Z and the response code
  uint16_t questions = 0, answers = 0, authority = 0, additional = 0;

  bool Response() const { return (flags & FlagQR) != 0; }
  bool Recursion() const { return (flags & FlagRD) != 0; }
  int Rcode() const { return flags & RcodeMask; }
};

struct Question {
  std::string name;
  uint16_t type = 0;
  uint16_t klass = 0;
  bool operator==(const Question&) const = default;
};

// One resource record; `data` holds the record data as it came, so names inside it (for
// example a CNAME's target) are not expanded.
struct Record {
  std::string name;
  uint16_t type = 0;
  uint16_t klass = 0;
  uint32_t ttl = 0;
  std::vector<uint8_t> data;
  bool operator==(const Record&) const = default;
};

struct Message {
  Header header;
  std::vector<Question> questions;
  std::vector<Record> answers, authority, additional;

  // The largest UDP answer the asker takes, from its OPT record; none without one.
  std::optional<uint16_t> UdpSize() const;
};

base::Result<Header> ReadHeader(std::span<const uint8_t> wire);
// The one walk over a name on the wire, for the codec and for any reader that only steps over
// names: the name at `at`, its labels written out into `text` when given, following
// compression pointers, each of which must point below every place read so far (so no loop
// can form). Answers where the name ends at its own place: after its final zero, or after its
// first pointer. Fails on a name that runs past the message, a pointer that does not point
// back, a label type other than a length or a pointer, and a name over 255 bytes.
base::Result<size_t> ReadName(std::span<const uint8_t> wire, size_t at, std::string* text = nullptr);
// The header and the first question only; the rest of the message is not read.
base::Result<Question> ReadFirstQuestion(std::span<const uint8_t> wire);
base::Result<Message> Read(std::span<const uint8_t> wire);
// Where the one question of a message ends when its name is written out in full (no
// compression) right after the header; 0 for any other message.
size_t QuestionEnd(std::span<const uint8_t> wire);

// Writes messages, with name compression when asked. Names are checked as they are added:
// a name that does not fit a wire name fails the whole build.
class Builder {
 public:
  explicit Builder(const Header& header, bool compress = true);
  void Add(const Question& q);
  // Adds to the answer, authority or additional section (0, 1, 2).
  void Add(int section, const Record& r);
  // A record whose data is one name (a CNAME), compressed like the owner.
  void AddNameRecord(int section, const Record& r, std::string_view target);
  // The finished message, or the first error of an add.
  base::Result<std::vector<uint8_t>> Finish();

 private:
  void name(std::string_view text);
  void u16(uint16_t v);
  void u32(uint32_t v);
  void count(int at);
  void recordHead(const Record& r);

  std::vector<uint8_t> out_;
  bool compress_;
  std::vector<std::pair<std::string, uint16_t>> seen_;  // suffixes as written and where they start
  std::optional<base::Error> err_;
};

// A name text as wire labels (each with its length byte, without the final zero); fails on an
// empty label, a label over 63 bytes, a bad escape or a name over 255 bytes.
base::Result<std::vector<std::string>> Labels(std::string_view text);

}  // namespace windows::names
