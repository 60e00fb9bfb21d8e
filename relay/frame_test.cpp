#include "relay/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace relay {
namespace frame_test {

using Bytes = std::vector<uint8_t>;

Bytes packet(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

Bytes frame(size_t announced, const Bytes& body) {
  Bytes f(2 + body.size());
  f[0] = static_cast<uint8_t>(announced >> 8);
  f[1] = static_cast<uint8_t>(announced & 0xff);
  std::copy(body.begin(), body.end(), f.begin() + 2);
  return f;
}

// Keeps every Write call apart, to see that a frame leaves in one.
class Calls final : public platform::Writer {
 public:
  base::Result<> Write(std::span<const uint8_t> data) override {
    calls.emplace_back(data.begin(), data.end());
    return {};
  }
  std::vector<Bytes> calls;
};

// Gives the bytes back at most `step` at a time, then the end of the stream.
class Feed final : public platform::Reader {
 public:
  Feed(Bytes data, size_t step) : data_(std::move(data)), step_(step) {}
  base::Result<size_t> Read(std::span<uint8_t> into) override {
    size_t n = std::min({step_, into.size(), data_.size() - at_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    return n;
  }
  size_t consumed() const { return at_; }

 private:
  Bytes data_;
  size_t step_;
  size_t at_ = 0;
};

TEST(WriteFrame, SizesAtTheEdges) {
  struct Case {
    size_t size;
    bool ok;
    uint8_t hi, lo;
  } cases[] = {
      {0, false, 0, 0},         {1, true, 0x00, 0x01}, {1500, true, 0x05, 0xdc},
      {2048, true, 0x08, 0x00}, {2049, false, 0, 0},   {65535, false, 0, 0},
  };
  for (const auto& c : cases) {
    Calls w;
    Bytes p = packet(c.size);
    auto got = WriteFrame(w, p);
    if (!c.ok) {
      ASSERT_FALSE(got) << c.size;
      EXPECT_EQ(got.error().What(), "relay: packet size out of range");
      EXPECT_TRUE(w.calls.empty()) << c.size;
      continue;
    }
    ASSERT_TRUE(got) << c.size;
    ASSERT_EQ(w.calls.size(), 1u) << c.size;
    EXPECT_EQ(w.calls[0], frame(c.size, p)) << c.size;
    EXPECT_EQ(w.calls[0][0], c.hi);
    EXPECT_EQ(w.calls[0][1], c.lo);
  }
}

TEST(ReadFrame, Table) {
  constexpr const char* kSize = "relay: packet size out of range";
  struct Case {
    const char* name;
    Bytes stream;
    size_t buffer;
    const char* wantError;  // nullptr: a packet of wantSize
    size_t wantSize;
  } cases[] = {
      {"one byte", frame(1, {0x42}), 2048, nullptr, 1},
      {"largest", frame(2048, packet(2048)), 2048, nullptr, 2048},
      {"length 0", frame(0, {}), 2048, kSize, 0},
      {"length 65535", frame(65535, packet(100)), 2048, kSize, 0},
      {"length 2049", frame(2049, packet(2049)), 4096, kSize, 0},
      {"larger than the buffer", frame(1500, packet(1500)), 1024, kSize, 0},
      {"nothing at all", {}, 2048, platform::kEndOfStream, 0},
      {"cut length", {0x00}, 2048, platform::kUnexpectedEnd, 0},
      {"cut body", frame(5, {1, 2}), 2048, platform::kUnexpectedEnd, 0},
      {"length only", frame(5, {}), 2048, platform::kUnexpectedEnd, 0},
  };
  for (bool buffered : {false, true}) {
    for (size_t step : {size_t{1}, size_t{4096}}) {
      for (const auto& c : cases) {
        Feed r(c.stream, step);
        Bytes buf(c.buffer);
        FrameReader frames(r);
        auto got = buffered ? frames.Next(buf) : ReadFrame(r, buf);
        if (c.wantError != nullptr) {
          ASSERT_FALSE(got) << c.name;
          EXPECT_EQ(got.error().What(), c.wantError) << c.name;
          continue;
        }
        ASSERT_TRUE(got) << c.name << ": " << got.error().What();
        EXPECT_EQ(*got, c.wantSize) << c.name;
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got), c.stream.begin() + 2))
            << c.name;
      }
    }
  }
}

TEST(ReadFrame, ConsumesTheLengthOfARefusedFrame) {
  Feed r(frame(1500, packet(1500)), 4096);
  Bytes buf(1024);
  ASSERT_FALSE(ReadFrame(r, buf));
  EXPECT_EQ(r.consumed(), 2u);
}

TEST(ReadFrame, FramesFollowEachOtherThenTheStreamEndsCleanly) {
  Calls w;
  ASSERT_TRUE(WriteFrame(w, packet(3)));
  ASSERT_TRUE(WriteFrame(w, packet(2048)));
  Bytes all;
  for (const auto& c : w.calls) all.insert(all.end(), c.begin(), c.end());
  Feed r(all, 700);
  Bytes buf(2048);
  EXPECT_EQ(ReadFrame(r, buf).value_or(0), 3u);
  EXPECT_EQ(ReadFrame(r, buf).value_or(0), 2048u);
  EXPECT_EQ(Bytes(buf.begin(), buf.end()), packet(2048));
  auto end = ReadFrame(r, buf);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().IsEndOfStream());
}

TEST(FrameReader, TakesManyFramesFromOneReadAndEndsCleanly) {
  Calls w;
  std::vector<Bytes> sent;
  for (size_t n : {1, 3, 1420, 2048, 148, 32}) {
    sent.push_back(packet(n));
    ASSERT_TRUE(WriteFrame(w, sent.back()));
  }
  Bytes all;
  for (const auto& c : w.calls) all.insert(all.end(), c.begin(), c.end());
  for (size_t step : {size_t{1}, size_t{700}, all.size()}) {
    Feed r(all, step);
    FrameReader frames(r);
    Bytes buf(2048);
    for (const auto& want : sent) {
      auto got = frames.Next(buf);
      ASSERT_TRUE(got) << step;
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got)), want) << step;
    }
    auto end = frames.Next(buf);
    ASSERT_FALSE(end);
    EXPECT_TRUE(end.error().IsEndOfStream()) << step;
  }
}

// Gives the first `cut` bytes, then one time-out, then the rest.
class Stalls final : public platform::Reader {
 public:
  Stalls(Bytes data, size_t cut) : data_(std::move(data)), cut_(cut) {}
  base::Result<size_t> Read(std::span<uint8_t> into) override {
    if (at_ == cut_ && !stalled_) {
      stalled_ = true;
      return base::Fail(platform::TimedOutError());
    }
    size_t end = at_ < cut_ ? cut_ : data_.size();
    size_t n = std::min(into.size(), end - at_);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
    at_ += n;
    return n;
  }

 private:
  Bytes data_;
  size_t cut_;
  size_t at_ = 0;
  bool stalled_ = false;
};

TEST(FrameReader, ATimeOutInsideAFrameLosesNothing) {
  Bytes body = packet(100);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{50}}) {
    Stalls r(frame(100, body), cut);
    FrameReader frames(r);
    Bytes buf(2048);
    auto first = frames.Next(buf);
    ASSERT_FALSE(first) << cut;
    EXPECT_TRUE(first.error().IsTimeout()) << cut;
    auto got = frames.Next(buf);
    ASSERT_TRUE(got) << cut;
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got)), body) << cut;
  }
}

}  // namespace frame_test
}  // namespace relay
