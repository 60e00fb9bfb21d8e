#include "platform/conn.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace platform {
namespace conn_test {

// Hands out the given chunks one read at a time, then the end of the stream.
class Chunks final : public Reader {
 public:
  explicit Chunks(std::vector<std::string> chunks) : chunks_(chunks.begin(), chunks.end()) {}
  base::Result<size_t> Read(std::span<uint8_t> into) override {
    if (chunks_.empty()) return size_t{0};
    std::string& c = chunks_.front();
    size_t n = std::min(c.size(), into.size());
    std::copy_n(c.begin(), n, into.begin());
    c.erase(0, n);
    if (c.empty()) chunks_.pop_front();
    return n;
  }

 private:
  std::deque<std::string> chunks_;
};

TEST(ReadFull, TellsCleanEndFromCutEnd) {
  struct Case {
    std::vector<std::string> chunks;
    const char* wantError;  // nullptr: filled
  } cases[] = {
      {{"abcd"}, nullptr},
      {{"a", "b", "cd"}, nullptr},
      {{}, kEndOfStream},
      {{"abc"}, kUnexpectedEnd},
  };
  for (const auto& c : cases) {
    Chunks r(c.chunks);
    uint8_t buf[4];
    auto got = ReadFull(r, buf);
    if (c.wantError == nullptr) {
      EXPECT_TRUE(got.has_value());
      EXPECT_EQ(std::string(buf, buf + 4), "abcd");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().What(), c.wantError);
      EXPECT_EQ(got.error().IsEndOfStream(), c.wantError == kEndOfStream);
      EXPECT_EQ(got.error().IsUnexpectedEnd(), c.wantError == kUnexpectedEnd);
    }
  }
}

TEST(ReadFull, KindsSurviveWrapping) {
  EXPECT_TRUE(base::Wrap("dial tcp 1.2.3.4:5", TimedOutError()).IsTimeout());
  EXPECT_TRUE(EndOfStreamError().IsEndOfStream());
  EXPECT_FALSE(UnexpectedEndError().IsEndOfStream());
  EXPECT_TRUE(UnexpectedEndError().IsUnexpectedEnd());
  EXPECT_TRUE(base::Wrap("x", ClosedError()).IsClosed());
}

}  // namespace conn_test
}  // namespace platform
