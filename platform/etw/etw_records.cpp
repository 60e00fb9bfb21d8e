#include "platform/etw/etw_records.h"

#include <cstring>

#include "base/encoding.h"

namespace platform::etw {
namespace {

constexpr size_t kStructure = sizeof(TraceProperties);

uint32_t u32At(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

void putU32(std::string& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

Guid guidOf(const WinGuid& g) {
  Guid out;
  std::memcpy(out.bytes.data(), g.bytes, out.bytes.size());
  return out;
}

}  // namespace

std::optional<TraceEvent> EventFrom(const EventRecord& record) {
  const EventHeader& h = record.eventHeader;
  static const Guid header = *ParseGuid(kEventTraceProvider);
  TraceEvent e;
  e.provider = guidOf(h.providerId);
  if (e.provider == header) return std::nullopt;
  if (record.userDataLength > 0 && record.userData == nullptr) return std::nullopt;
  e.id = h.eventDescriptor.id;
  e.level = h.eventDescriptor.level;
  e.keywords = h.eventDescriptor.keyword;
  if (record.userDataLength > 0) e.data.assign(static_cast<const char*>(record.userData), record.userDataLength);
  return e;
}

base::Result<> CheckProperties(std::string_view block, std::u16string_view name) {
  if (block.size() < kStructure) return base::Fail("the properties block is shorter than its structure");
  if (block.size() > UINT32_MAX || u32At(block, offsetof(TraceProperties, wnode.bufferSize)) != block.size()) {
    return base::Fail("the properties block states a size other than its length");
  }
  size_t nameAt = u32At(block, offsetof(TraceProperties, loggerNameOffset));
  size_t nameEnd = nameAt + 2 * (name.size() + 1);
  if (nameAt < kStructure || nameEnd > block.size()) {
    return base::Fail("the properties block has no room for the session's name at its offset");
  }
  size_t logAt = u32At(block, offsetof(TraceProperties, logFileNameOffset));
  if (logAt == 0) return {};
  if (logAt < kStructure || logAt + 2 > block.size())
    return base::Fail("the properties block's log-file name lies outside it");
  if (logAt < nameEnd && nameAt < logAt + 2) return base::Fail("the properties block's two names overlap");
  for (size_t i = logAt; i + 1 < block.size(); i += 2) {
    if (block[i] == 0 && block[i + 1] == 0) return {};
  }
  return base::Fail("the properties block's log-file name runs past its end");
}

std::string ControlBlock() {
  constexpr size_t names = 2 * (kLongestName + 1);
  std::string b(kStructure + 2 * names, '\0');
  putU32(b, offsetof(TraceProperties, wnode.bufferSize), static_cast<uint32_t>(b.size()));
  putU32(b, offsetof(TraceProperties, wnode.flags), kWnodeTracedGuid);
  putU32(b, offsetof(TraceProperties, loggerNameOffset), static_cast<uint32_t>(kStructure));
  putU32(b, offsetof(TraceProperties, logFileNameOffset), static_cast<uint32_t>(kStructure + names));
  return b;
}

PropertiesBuffer::PropertiesBuffer(std::string_view bytes) : words_((bytes.size() + 7) / 8), size_(bytes.size()) {
  if (!bytes.empty()) std::memcpy(words_.data(), bytes.data(), bytes.size());
}

base::Result<std::u16string> SessionName(std::string_view name) {
  auto wide = base::Utf16LeFromUtf8(name);
  if (!wide) return base::Fail("the session's name is not UTF-8 text");
  std::u16string out(wide->size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] =
        static_cast<char16_t>(static_cast<uint8_t>((*wide)[2 * i]) | (static_cast<uint8_t>((*wide)[2 * i + 1]) << 8));
  }
  if (out.empty()) return base::Fail("the session's name is empty");
  if (out.size() > kLongestName) return base::Fail("the session's name is longer than 1024 characters");
  if (out.find(u'\0') != std::u16string::npos) return base::Fail("the session's name holds a zero character");
  return out;
}

}  // namespace platform::etw
