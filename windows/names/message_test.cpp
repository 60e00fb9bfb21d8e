#include "windows/names/message.h"

#include <gtest/gtest.h>

namespace windows::names {
namespace message_test {

std::vector<uint8_t> header(uint16_t qd, uint16_t an = 0, uint16_t ns = 0, uint16_t ar = 0) {
  return {0x12, 0x34,
          0x01, 0x00,
          0,    static_cast<uint8_t>(qd),
          0,    static_cast<uint8_t>(an),
          0,    static_cast<uint8_t>(ns),
          0,    static_cast<uint8_t>(ar)};
}

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Message, BuiltQueryReadsBack) {
  Header h;
  h.id = 0xbeef;
  h.flags = 0x0100;
  Builder b(h);
  b.Add(Question{"www.Example.com", TypeAAAA, ClassIN});
  b.Add(0, Record{"www.example.com", TypeA, ClassIN, 300, {1, 2, 3, 4}});
  b.AddNameRecord(0, Record{"example.com", TypeCNAME, ClassIN, 60, {}}, "cdn.example.com");
  b.Add(2, Record{"", TypeOPT, 1232, 0, {}});
  auto wire = b.Finish();
  ASSERT_TRUE(wire);
  auto m = Read(*wire);
  ASSERT_TRUE(m) << m.error().What();
  EXPECT_EQ(m->header.id, 0xbeef);
  EXPECT_TRUE(m->header.Recursion());
  ASSERT_EQ(m->questions.size(), 1u);
  EXPECT_EQ(m->questions[0], (Question{"www.Example.com", TypeAAAA, ClassIN}));
  ASSERT_EQ(m->answers.size(), 2u);
  EXPECT_EQ(m->answers[0].data, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(m->answers[1].name, "example.com");
  EXPECT_EQ(m->UdpSize(), 1232);
  // Every later name is a suffix already written, so compression keeps the message short.
  EXPECT_LT(wire->size(), 12u + 21u + 2 * 16u + 20u + 11u);
}

TEST(Message, CompressionPointerIsFollowed) {
  // "example.com" at 12, then a question "www" + pointer to it.
  auto wire = join(header(2), {7, 'e', 'x', 'a', 'm', 'p', 'l', 'e',  3,  'c', 'o', 'm', 0, 0,
                               1, 0,   1,   3,   'w', 'w', 'w', 0xc0, 12, 0,   1,   0,   1});
  auto m = Read(wire);
  ASSERT_TRUE(m) << m.error().What();
  EXPECT_EQ(m->questions[1].name, "www.example.com");
}

// A reader that only steps over names ends where each name ends at its own place, whether or
// not it takes the text, and refuses what the codec refuses.
TEST(Message, ReadNameEndsWhereTheNameEndsAtItsPlace) {
  // "example.com" at 12, "www" and a pointer to it at 25, a pointer to that at 31, one
  // pointing forwards at 33.
  auto wire = join(header(0), {7, 'e', 'x', 'a', 'm', 'p',  'l', 'e',  3,  'c',  'o', 'm',
                               0, 3,   'w', 'w', 'w', 0xc0, 12,  0xc0, 25, 0xc0, 40});
  struct Case {
    size_t at;
    std::optional<size_t> end;  // none: refused
    std::string text;
  } cases[] = {
      {12, 25, "example.com"}, {25, 31, "www.example.com"}, {31, 33, "www.example.com"},
      {33, std::nullopt, ""},  {35, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::string text;
    auto end = ReadName(wire, c.at, &text);
    auto stepped = ReadName(wire, c.at);
    ASSERT_EQ(end.has_value(), c.end.has_value()) << c.at;
    ASSERT_EQ(stepped.has_value(), c.end.has_value()) << c.at;
    if (!c.end) continue;
    EXPECT_EQ(*end, *c.end) << c.at;
    EXPECT_EQ(*stepped, *c.end) << c.at;
    EXPECT_EQ(text, c.text) << c.at;
  }
}

TEST(Message, OddLabelBytesAreEscaped) {
  auto wire = join(header(1), {3, 'a', '.', 'b', 3, 'c', 'o', 'm', 0, 0, 1, 0, 1});
  auto q = ReadFirstQuestion(wire);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "a\\046b.com");
  auto labels = Labels(q->name);
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<std::string>{"a.b", "com"}));
}

TEST(Message, BrokenMessagesFail) {
  std::vector<uint8_t> longName;
  for (int i = 0; i < 5; i++) {
    longName.push_back(63);
    longName.insert(longName.end(), 63, 'a');
  }
  longName.push_back(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> wire;
  } cases[] = {
      {"short header", {0x12, 0x34, 0x01}},
      {"question count without a question", header(1)},
      {"name cut short", join(header(1), {5, 'a', 'b'})},
      {"type cut short", join(header(1), {1, 'a', 0, 0})},
      {"pointer to itself", join(header(1), {0xc0, 12, 0, 1, 0, 1})},
      {"pointer forwards", join(header(1), {0xc0, 20, 0, 1, 0, 1, 0, 0, 1, 'a', 0})},
      {"pointer loop", join(header(1), {1, 'a', 0xc0, 12, 0, 1, 0, 1})},
      {"pointer past the end", join(header(1), {0xc0})},
      {"reserved label type", join(header(1), {0x40, 0, 1, 0, 1})},
      {"name over 255 bytes", join(join(header(1), longName), {0, 1, 0, 1})},
      {"answer count too high", join(header(1, 3), {0, 0, 1, 0, 1})},
      {"record data past the end", join(header(0, 1), {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 9, 1})},
      {"trailing bytes", join(header(1), {0, 0, 1, 0, 1, 7})},
  };
  for (const Case& c : cases) EXPECT_FALSE(Read(c.wire)) << c.what;
}

TEST(Message, LabelsRefuseBadNames) {
  std::string tooLong;
  for (int i = 0; i < 4; i++) tooLong += std::string(63, 'a') + ".";
  tooLong += "com";
  for (std::string_view bad : std::vector<std::string_view>{"a..b", ".a", "a..", "..", "x\\", "a\\999b", tooLong}) {
    EXPECT_FALSE(Labels(bad)) << bad;
  }
  std::string label64(64, 'a');
  EXPECT_FALSE(Labels(label64));
  EXPECT_TRUE(Labels(std::string(63, 'a')));
  EXPECT_TRUE(Labels(""));
  EXPECT_EQ(Labels("A.b."), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(Labels("."), std::vector<std::string>{});
}

TEST(Message, BuilderRefusesSectionsOutOfOrder) {
  Builder b(Header{});
  b.Add(2, Record{"", TypeOPT, 512, 0, {}});
  b.Add(0, Record{"a.example", TypeA, ClassIN, 1, {1, 2, 3, 4}});
  EXPECT_FALSE(b.Finish());
}

}  // namespace message_test
}  // namespace windows::names
