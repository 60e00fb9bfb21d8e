#include "platform/win32/recycle_record.h"

#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <cstring>

namespace recycle_record_test {

using platform::win32::ParseBinRecord;
using namespace std::string_literals;

template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

void putPath(std::string& out, const std::wstring& path) {
  for (wchar_t c : path) put<uint16_t>(out, static_cast<uint16_t>(c));
}

// The system's own FILETIME of a UTC date and time, so the test does not share the parser's
// arithmetic.
uint64_t fileTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
  SYSTEMTIME st{year, month, 0, day, hour, minute, second, ms};
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

std::string header(int64_t version, int64_t size, uint64_t when) {
  std::string out;
  put(out, version);
  put(out, size);
  put(out, when);
  return out;
}

// Version 1: the path in a fixed field of 260 units.
std::string first(int64_t size, uint64_t when, const std::wstring& path) {
  std::string out = header(1, size, when);
  putPath(out, path);
  out.append(2 * (260 - path.size()), '\0');
  return out;
}

// Version 2: the unit count (the closing NUL counted), then the path.
std::string second(int64_t size, uint64_t when, const std::wstring& path, uint32_t units) {
  std::string out = header(2, size, when);
  put(out, units);
  putPath(out, path);
  return out;
}

TEST(BinRecord, ReadsBothVersionsAndRefusesMalformedRecords) {
  const uint64_t when = fileTime(2026, 12, 15, 8, 30, 0, 250);
  const base::Time deleted = base::Time::FromCivil(2026, 12, 15, 8, 30, 0, 250000000);
  const std::wstring zip = L"C:\\Users\\ann\\Downloads\\a.zip";
  std::string full260 = header(1, 1, when);
  putPath(full260, std::wstring(260, L'x'));
  struct Case {
    std::string name;
    std::string bytes;
    std::string original;  // empty: refused with the error
    int64_t size = 0;
    std::string error{};
  } cases[] = {
      {"version 2", second(1234, when, zip + L'\0', 29), "C:\\Users\\ann\\Downloads\\a.zip", 1234},
      {"version 1", first(20, when, L"D:\\old\\b.bin"), "D:\\old\\b.bin", 20},
      {"a folder's whole size beyond 4 GiB", second(int64_t{5} << 32, when, L"E:\\big\\\0"s, 8), "E:\\big\\",
       int64_t{5} << 32},
      {"text beyond ASCII", second(7, when, L"C:\\\u00c6r\u00f8\\\u65e5\u672c.txt\0"s, 14),
       "C:\\\xc3\x86r\xc3\xb8\\\xe6\x97\xa5\xe6\x9c\xac.txt", 7},
      {"version 2 with bytes after the path", second(1, when, L"C:\\a\0junk"s, 5) + "xx", "C:\\a", 1},
      {"shorter than its numbers", header(2, 1, when).substr(0, 23), "", 0, "recycle bin record: cut short"},
      {"version 2 without its count", header(2, 1, when), "", 0, "recycle bin record: cut short"},
      {"a count beyond the record", second(1, when, L"C:\\a\0"s, 6), "", 0, "recycle bin record: cut short"},
      {"a path without its NUL", second(1, when, L"C:\\abc", 6), "", 0, "recycle bin record: the path has no end"},
      {"an empty path", second(1, when, std::wstring(1, L'\0'), 1), "", 0, "recycle bin record: no path"},
      {"version 1 cut short", first(1, when, L"C:\\a").substr(0, 543), "", 0, "recycle bin record: cut short"},
      {"version 1 filling its field", full260, "", 0, "recycle bin record: the path has no end"},
      {"another version", header(3, 1, when) + std::string(600, '\0'), "", 0,
       "recycle bin record: version 3 is not known"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = ParseBinRecord(c.bytes);
    if (c.original.empty()) {
      ASSERT_FALSE(record);
      EXPECT_EQ(record.error().What(), c.error);
      continue;
    }
    ASSERT_TRUE(record) << record.error().What();
    EXPECT_EQ(record->original, c.original);
    EXPECT_EQ(record->bytes, c.size);
    EXPECT_EQ(record->deleted, deleted);
  }
}

}  // namespace recycle_record_test
