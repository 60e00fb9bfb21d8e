#include "windows/svc/reply_line.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "windows/core/pipe_records.h"

namespace windows::svc {
namespace reply_line_test {

struct Case {
  std::string_view name;
  std::string line;
  bool whole;
};

TEST(ReplyLine, OnlyAWholeReplyOfTheServicePasses) {
  const std::string state = R"({"ok":true,"state":{"version":"1.6.5","programs":[{"id":"win:a.exe","folders":[]}]}})";
  const Case cases[] = {
      {"a plain answer", R"({"ok":true})", true},
      {"a refusal", R"({"ok":false,"words":"No.","shut":true})", true},
      {"a state", state, true},
      {"brackets and quotes inside texts", R"({"ok":true,"words":"a } ] { [ \" \\"})", true},
      {"a text ending in an escaped backslash", R"({"ok":true,"words":"C:\\"})", true},
      {"empty", "", false},
      {"not json", "the service is busy", false},
      {"a list", R"([{"ok":true}])", false},
      {"ok not first", R"({"words":"x","ok":true})", false},
      {"ok not a truth value", R"({"ok":1})", false},
      {"ok as a longer word", R"({"ok":trueish})", false},
      {"only the ok field's start", R"({"ok":true)", false},
      {"cut inside a text", R"({"ok":true,"words":"half)", false},
      {"cut after an escaped quote", R"({"ok":true,"words":"a\")", false},
      {"cut after a nested object", R"({"ok":true,"state":{"version":"1"})", false},
      {"brackets crossed", R"({"ok":true,"state":[}])", false},
      {"more after the end", R"({"ok":true}{"ok":true})", false},
      {"a stray closing bracket", R"({"ok":true}})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckReplyLine(c.line).has_value(), c.whole) << c.name;
  }
}

// Every cut of an encoded reply short of its end fails, wherever it falls.
TEST(ReplyLine, EveryCutOfARealReplyFails) {
  core::Reply reply;
  reply.OK = true;
  reply.Words = "Saved <now> & \"then\" \\ done.";
  reply.Notices = {core::Notice{1, "One {"}, core::Notice{2, "Two ]"}};
  const std::string line = base::json::Encode(reply);
  ASSERT_TRUE(CheckReplyLine(line)) << line;
  for (size_t n = 0; n < line.size(); ++n) {
    EXPECT_FALSE(CheckReplyLine(std::string_view(line).substr(0, n))) << line.substr(0, n);
  }
}

}  // namespace reply_line_test
}  // namespace windows::svc
