#include "platform/win32/recycle_record.h"

#include <cstring>

#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

constexpr size_t kHeader = 24;
constexpr size_t kFixedPathUnits = 260;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixFrom1601 = 11644473600;

template <typename T>
T readAt(std::string_view bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// The UTF-16 text of units at the offset, up to its first NUL; none when it has no NUL.
bool pathAt(std::string_view bytes, size_t at, size_t units, std::wstring& out) {
  for (size_t i = 0; i < units; ++i) {
    auto unit = static_cast<wchar_t>(readAt<uint16_t>(bytes, at + 2 * i));
    if (unit == L'\0') return true;
    out += unit;
  }
  return false;
}

base::Error malformed(std::string_view why) { return base::Error("recycle bin record: " + std::string(why)); }

}  // namespace

base::Time FromFileTime(uint64_t ticks) {
  int64_t seconds = static_cast<int64_t>(ticks / 10000000) - kUnixFrom1601;
  auto nanos = static_cast<int32_t>((ticks % 10000000) * 100);
  return base::Time::FromUnix(seconds, nanos);
}

base::Result<BinRecord> ParseBinRecord(std::string_view bytes) {
  if (bytes.size() < kHeader) return base::Fail(malformed("cut short"));
  auto version = readAt<int64_t>(bytes, 0);
  BinRecord record;
  record.bytes = readAt<int64_t>(bytes, 8);
  record.deleted = FromFileTime(readAt<uint64_t>(bytes, 16));
  std::wstring path;
  if (version == 1) {
    if (bytes.size() < kHeader + 2 * kFixedPathUnits) return base::Fail(malformed("cut short"));
    if (!pathAt(bytes, kHeader, kFixedPathUnits, path)) return base::Fail(malformed("the path has no end"));
  } else if (version == 2) {
    if (bytes.size() < kHeader + 4) return base::Fail(malformed("cut short"));
    auto units = readAt<uint32_t>(bytes, kHeader);
    if (units > (bytes.size() - kHeader - 4) / 2) return base::Fail(malformed("cut short"));
    if (!pathAt(bytes, kHeader + 4, units, path)) return base::Fail(malformed("the path has no end"));
  } else {
    return base::Fail(malformed("version " + std::to_string(version) + " is not known"));
  }
  if (path.empty()) return base::Fail(malformed("no path"));
  record.original = Narrow(path);
  return record;
}

}  // namespace platform::win32
