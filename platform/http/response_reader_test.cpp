#include "platform/http/response_reader.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace platform::http {
namespace response_reader_test {

// Hands out a fixed text a few bytes at a time, then the end of the stream.
class TextStream final : public Stream {
 public:
  TextStream(std::string text, size_t piece) : text_(std::move(text)), piece_(piece) {}
  base::Result<size_t> Read(std::span<char> into) override {
    size_t n = std::min({into.size(), piece_, text_.size() - at_});
    std::copy_n(text_.data() + at_, n, into.data());
    at_ += n;
    return n;
  }
  base::Result<void> Write(std::string_view) override { return {}; }
  void SetDeadline(base::Time) override {}
  void Close() override {}

 private:
  std::string text_;
  size_t piece_;
  size_t at_ = 0;
};

struct Outcome {
  int status = 0;
  std::string body;
  std::string error;
};

Outcome read(const std::string& text, size_t piece, uint64_t cap = 1000) {
  TextStream stream(text, piece);
  ResponseReader reader(stream);
  auto head = reader.ReadHead();
  if (!head) return {0, "", head.error().What()};
  if (auto b = reader.ReadBody(*head, cap, nullptr); !b) return {head->status, head->body, b.error().What()};
  return {head->status, head->body, ""};
}

// Every case is read whole and one byte at a time, so that no line or chunk
// boundary depends on how the bytes happen to arrive.
TEST(ResponseReader, ReadsOddButValidAnswers) {
  struct Case {
    std::string name, text;
    int status;
    std::string body;
  };
  for (const Case& c : {
           Case{"interim answers skipped",
                "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: x\r\n\r\n"
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                200, "ok"},
           Case{"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 200, "ok"},
           Case{"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
           Case{"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\ncontent-length: 2\r\n\r\nok", 200,
                "ok"},
           Case{"chunked wins over a length",
                "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", 200,
                "ok"},
           Case{"chunk size in capitals",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n", 200, "0123456789"},
           Case{"other coding reads to the end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nraw", 200, "raw"},
           Case{"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", 304, ""},
           Case{"204 has no body", "HTTP/1.1 204 No Content\r\n\r\nignored", 204, ""},
       }) {
    for (size_t piece : {size_t{1}, size_t{1} << 20}) {
      Outcome o = read(c.text, piece);
      EXPECT_EQ(o.error, "") << c.name << " piece " << piece;
      EXPECT_EQ(o.status, c.status) << c.name << " piece " << piece;
      EXPECT_EQ(o.body, c.body) << c.name << " piece " << piece;
    }
  }
}

TEST(ResponseReader, RefusesBrokenAnswers) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  struct Case {
    std::string name, text, error;
  };
  for (const Case& c : {
           Case{"nothing", "", "connection closed in the middle of the head"},
           Case{"not http", "SSH-2.0-OpenSSH\r\n\r\n", "bad status line"},
           Case{"http 2 text", "HTTP/2 200\r\n\r\n", "bad status line"},
           Case{"letters for status", "HTTP/1.1 2x0 OK\r\n\r\n", "bad status line"},
           Case{"status run on", "HTTP/1.1 2000 OK\r\n\r\n", "bad status line"},
           Case{"head cut", ok + "Content-Length: 2\r\n", "connection closed in the middle of the head"},
           Case{"folded header", ok + "X-A: 1\r\n continued\r\n\r\n", "bad header"},
           Case{"no colon", ok + "X-A\r\n\r\n", "bad header"},
           Case{"space in name", ok + "X A: 1\r\n\r\n", "bad header"},
           Case{"endless head", ok + "X-A: " + std::string(70000, 'a') + "\r\n\r\n", "head too long"},
           Case{"many headers",
                ok +
                    [] {
                      std::string h;
                      for (int i = 0; i < 5000; ++i) h += "X-A: 1234567890\r\n";
                      return h;
                    }() +
                    "\r\n",
                "head too long"},
           Case{"negative length", ok + "Content-Length: -1\r\n\r\n", "bad content length"},
           Case{"two lengths", ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc", "bad content length"},
           Case{"length list", ok + "Content-Length: 2, 3\r\n\r\nabc", "bad content length"},
           Case{"huge length", ok + "Content-Length: 99999999999999999999\r\n\r\n", "bad content length"},
           Case{"short body", ok + "Content-Length: 5\r\n\r\nabc", "connection closed before the end of the body"},
           Case{"bad chunk size", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "bad chunk size"},
           Case{"chunk size overflow", ok + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n",
                "bad chunk size"},
           Case{"chunk size line endless", ok + "Transfer-Encoding: chunked\r\n\r\n" + std::string(5000, '1'),
                "bad chunk size"},
           Case{"chunk without end", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nokXY0\r\n\r\n", "bad chunk end"},
           Case{"chunks cut", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab",
                "connection closed before the end of the body"},
           Case{"no last chunk", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n",
                "connection closed before the end of the body"},
           Case{"trailers cut", ok + "Transfer-Encoding: chunked\r\n\r\n0\r\nX-T: 1\r\n",
                "connection closed before the end of the body"},
           Case{"endless interim answers",
                [] {
                  std::string t;
                  for (int i = 0; i < 20; ++i) t += "HTTP/1.1 100 Continue\r\n\r\n";
                  return t;
                }(),
                "too many interim answers"},
       }) {
    for (size_t piece : {size_t{1}, size_t{1} << 20}) {
      Outcome o = read(c.text, piece);
      EXPECT_EQ(o.error, c.error) << c.name << " piece " << piece;
    }
  }
}

}  // namespace response_reader_test
}  // namespace platform::http
