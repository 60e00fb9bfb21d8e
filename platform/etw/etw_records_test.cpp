#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/etw/etw_records.h"

namespace etw_records_test {

using namespace platform;
using namespace platform::etw;

void put(std::string& b, size_t at, uint64_t v, size_t width) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint64_t get(std::string_view b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// A delivered record laid out byte by byte at the system's documented offsets: the provider at
// 24, the descriptor's number at 40, level at 44 and keywords at 48, the data's length at 86
// and its address at 96.
struct Delivered {
  alignas(8) unsigned char bytes[112] = {};
  std::string data;

  Delivered(const char* provider, uint16_t id, uint8_t level, uint64_t keywords, std::string d) : data(std::move(d)) {
    std::string b(112, '\0');
    auto g = *ParseGuid(provider);
    std::memcpy(b.data() + 24, g.bytes.data(), 16);
    put(b, 40, id, 2);
    put(b, 44, level, 1);
    put(b, 48, keywords, 8);
    put(b, 86, data.size(), 2);
    put(b, 96, data.empty() ? 0 : reinterpret_cast<uintptr_t>(data.data()), 8);
    std::memcpy(bytes, b.data(), b.size());
  }
  const EventRecord& Record() const { return *reinterpret_cast<const EventRecord*>(bytes); }
};

TEST(EtwRecords, ADeliveredRecordBecomesTheEventItCarries) {
  Delivered d("{7DD42A49-5329-4832-8DFD-43D979153A88}", 26, 4, 0x8000000000000020,
              std::string("\xb0\x04\0\0\x64\0", 6));
  auto e = EventFrom(d.Record());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->provider.ToString(), "{7DD42A49-5329-4832-8DFD-43D979153A88}");
  EXPECT_EQ(e->id, 26);
  EXPECT_EQ(e->level, 4);
  EXPECT_EQ(e->keywords, 0x8000000000000020u);
  EXPECT_EQ(e->data, std::string("\xb0\x04\0\0\x64\0", 6));
}

TEST(EtwRecords, RecordsThatAreNoProvidersEventAreLeftOut) {
  struct Case {
    const char* what;
    const char* provider;
    std::string data;
    bool lose_data;
    bool kept;
  } cases[] = {
      {"the trace's header record", "{68FDD900-4A3E-11D1-84F4-0000F80464E3}", "header", false, false},
      {"data said to be there but missing", "{22FB2CD6-0E7B-422B-A0C7-2FAD1FD0E716}", "abcd", true, false},
      {"an event without data", "{22FB2CD6-0E7B-422B-A0C7-2FAD1FD0E716}", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Delivered d(c.provider, 1, 4, 0x10, c.data);
    if (c.lose_data) std::memset(d.bytes + 96, 0, 8);
    auto e = EventFrom(d.Record());
    EXPECT_EQ(e.has_value(), c.kept);
    if (e) {
      EXPECT_TRUE(e->data.empty());
    }
  }
}

// A real-time block as the service builds it: 640 bytes, the name at 120, an empty log-file
// name at 632.
std::string block() {
  std::string b(640, '\0');
  put(b, 0, 640, 4);
  put(b, 44, kWnodeTracedGuid, 4);
  put(b, 48, 64, 4);
  put(b, 64, kRealTimeMode, 4);
  put(b, 112, 632, 4);
  put(b, 116, 120, 4);
  return b;
}

TEST(EtwRecords, APropertiesBlockIsCheckedBeforeTheLibraryWritesIntoIt) {
  const std::u16string name = u"Corvane Traffic";
  struct Case {
    const char* what;
    std::function<void(std::string&)> spoil;
    std::u16string name;
    const char* error;  // nullptr: taken
  } cases[] = {
      {"as the service builds it", [](std::string&) {}, name, nullptr},
      {"with no log-file name", [](std::string& b) { put(b, 112, 0, 4); }, name, nullptr},
      {"a name that just fits before the log-file name", [](std::string&) {}, std::u16string(255, u'a'), nullptr},
      {"shorter than the structure", [](std::string& b) { b.resize(100); }, name, "shorter than its structure"},
      {"a size other than its length", [](std::string& b) { put(b, 0, 600, 4); }, name, "a size other than"},
      {"the name inside the structure", [](std::string& b) { put(b, 116, 100, 4); }, name, "no room"},
      {"the name past the end", [](std::string& b) { put(b, 116, 630, 4); }, name, "no room"},
      {"a name running into the log-file name", [](std::string&) {}, std::u16string(256, u'a'), "overlap"},
      {"a log-file name outside", [](std::string& b) { put(b, 112, 639, 4); }, name, "outside"},
      {"a log-file name without its end",
       [](std::string& b) {
         b[632] = 'x';
         b[634] = 'x';
         b[636] = 'x';
         b[638] = 'x';
       },
       name, "runs past"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string b = block();
    c.spoil(b);
    auto r = CheckProperties(b, c.name);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error().What();
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().What().find(c.error), std::string::npos) << r.error().What();
    }
  }
}

TEST(EtwRecords, TheControlBlockHasRoomForTheLongestNames) {
  std::string b = ControlBlock();
  EXPECT_EQ(b.size(), 120u + 2 * 2050);
  EXPECT_EQ(get(b, 0, 4), b.size());
  EXPECT_EQ(get(b, 44, 4), kWnodeTracedGuid);
  EXPECT_EQ(get(b, 116, 4), 120u);
  EXPECT_EQ(get(b, 112, 4), 120u + 2050);
  EXPECT_TRUE(CheckProperties(b, std::u16string(kLongestName, u'n')));
}

TEST(EtwRecords, ThePropertiesBufferIsAlignedAndGivesBackItsBytes) {
  std::string b = block();
  PropertiesBuffer buffer(std::string_view(b).substr(0));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.Get()) % alignof(TraceProperties), 0u);
  EXPECT_EQ(buffer.Get()->loggerNameOffset, 120u);
  buffer.Get()->wnode.historicalContext = 0x1234;
  EXPECT_EQ(get(buffer.Bytes(), 8, 8), 0x1234u);
  EXPECT_EQ(buffer.Bytes().size(), 640u);
}

TEST(EtwRecords, SessionNamesAreCheckedAsTheSystemLimitsThem) {
  EXPECT_EQ(*SessionName("Corvane Traffic"), u"Corvane Traffic");
  EXPECT_EQ(*SessionName("Spur \xc3\xa9"), u"Spur \u00e9");
  EXPECT_TRUE(SessionName(std::string(1024, 'a')));
  EXPECT_FALSE(SessionName(""));
  EXPECT_FALSE(SessionName(std::string(1025, 'a')));
  EXPECT_FALSE(SessionName(std::string("a\0b", 3)));
}

}  // namespace etw_records_test
