#include "platform/http/response_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/text.h"

namespace platform::http {
namespace {

constexpr size_t bufferSize = 128 * 1024;
constexpr size_t headLimit = 64 * 1024;  // status line and headers together; also the trailers
constexpr const char* headClosed = "connection closed in the middle of the head";
constexpr const char* bodyClosed = "connection closed before the end of the body";
constexpr int interimLimit = 8;  // 1xx answers skipped before the real one

bool tokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

base::Result<int> parseStatusLine(std::string_view line) {
  if (line.size() < 12 || !(line.starts_with("HTTP/1.1 ") || line.starts_with("HTTP/1.0 ")))
    return base::Fail("bad status line");
  std::string_view code = line.substr(9, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (line.size() > 12 && line[12] != ' '))
    return base::Fail("bad status line");
  int status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  if (status < 100) return base::Fail("bad status line");
  return status;
}

base::Result<uint64_t> parseDecimal(std::string_view s) {
  if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return base::Fail("bad content length");
  uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

// Content-Length, which may repeat only with one value ("5, 5" or two equal headers).
base::Result<std::optional<uint64_t>> contentLength(const Response& r) {
  std::optional<uint64_t> length;
  for (const Header& h : r.headers) {
    if (!EqualsNoCase(h.name, "Content-Length")) continue;
    std::string_view rest = h.value;
    for (;;) {
      size_t comma = rest.find(',');
      auto v = parseDecimal(base::TrimSpace(rest.substr(0, comma)));
      if (!v) return base::Fail(v.error());
      if (length && *length != *v) return base::Fail("bad content length");
      length = *v;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return length;
}

// Whether the last transfer coding is chunked; the result is empty when no coding was named.
std::optional<bool> chunkedCoding(const Response& r) {
  std::optional<bool> chunked;
  for (const Header& h : r.headers) {
    if (!EqualsNoCase(h.name, "Transfer-Encoding")) continue;
    std::string_view v = h.value;
    size_t comma = v.rfind(',');
    std::string_view last = base::TrimSpace(comma == std::string_view::npos ? v : v.substr(comma + 1));
    chunked = EqualsNoCase(last, "chunked");
  }
  return chunked;
}

base::Result<uint64_t> parseChunkSize(std::string_view line) {
  line = base::TrimSpace(line.substr(0, line.find(';')));
  if (line.empty() || line.size() > 15) return base::Fail("bad chunk size");
  uint64_t v = 0;
  for (char c : line) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return base::Fail("bad chunk size");
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return v;
}

bool hasNoBody(int status) { return status < 200 || status == 204 || status == 304; }

}  // namespace

ResponseReader::ResponseReader(Stream& stream) : stream_(stream), buf_(bufferSize) {}

base::Result<size_t> ResponseReader::fill() {
  if (start_ == end_) {
    start_ = end_ = 0;
  } else if (end_ == buf_.size() && start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, buffered());
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buf_.size()) return base::Fail("line too long");
  auto n = stream_.Read(std::span<char>(buf_.data() + end_, buf_.size() - end_));
  if (!n) return base::Fail(n.error());
  end_ += *n;
  return *n;
}

base::Result<std::string_view> ResponseReader::readLine(size_t& budget, const char* tooLong, const char* closed) {
  size_t searched = 0;
  for (;;) {
    const char* from = buf_.data() + start_;
    if (const void* nl = std::memchr(from + searched, '\n', buffered() - searched)) {
      size_t len = static_cast<const char*>(nl) - from;
      if (len + 1 > budget) return base::Fail(tooLong);
      budget -= len + 1;
      std::string_view line(from, len);
      if (line.ends_with('\r')) line.remove_suffix(1);
      start_ += len + 1;
      return line;
    }
    searched = buffered();
    if (searched >= budget) return base::Fail(tooLong);
    auto n = fill();
    if (!n) return base::Fail(n.error());
    if (*n == 0) return base::Fail(base::UnexpectedEnd(closed));
  }
}

base::Result<Response> ResponseReader::readOneHead() {
  size_t budget = headLimit;
  auto line = readLine(budget, "head too long", headClosed);
  if (!line) return base::Fail(line.error());
  auto status = parseStatusLine(*line);
  if (!status) return base::Fail(status.error());
  Response r;
  r.status = *status;
  r.reason = ReasonOf(*line);
  for (;;) {
    auto h = readLine(budget, "head too long", headClosed);
    if (!h) return base::Fail(h.error());
    if (h->empty()) return r;
    size_t colon = h->find(':');
    std::string_view name = h->substr(0, colon);
    if (colon == std::string_view::npos || name.empty() || !std::all_of(name.begin(), name.end(), tokenChar))
      return base::Fail("bad header");
    r.headers.push_back({std::string(name), std::string(base::TrimSpace(h->substr(colon + 1)))});
  }
}

base::Result<Response> ResponseReader::ReadHead() {
  for (int i = 0;; ++i) {
    auto r = readOneHead();
    if (!r) return r;
    if (r->status >= 200 || r->status == 101) return r;
    if (i == interimLimit) return base::Fail("too many interim answers");
  }
}

base::Result<void> ResponseReader::deliver(Response& r, Sink* sink, std::string_view bytes) {
  if (bytes.empty()) return {};
  r.bodyBytes += bytes.size();
  if (sink == nullptr) {
    r.body.append(bytes);
    return {};
  }
  return sink->Write(bytes);
}

base::Result<void> ResponseReader::readSized(Response& r, uint64_t length, uint64_t cap, Sink* sink) {
  uint64_t want = std::min(length, cap);
  r.capReached = length > cap;
  if (sink == nullptr) r.body.reserve(static_cast<size_t>(std::min<uint64_t>(want, 1 << 24)));
  while (r.bodyBytes < want) {
    if (buffered() == 0) {
      auto n = fill();
      if (!n) return base::Fail(n.error());
      if (*n == 0) return base::Fail(base::UnexpectedEnd(bodyClosed));
    }
    size_t take = static_cast<size_t>(std::min<uint64_t>(buffered(), want - r.bodyBytes));
    if (auto d = deliver(r, sink, std::string_view(buf_.data() + start_, take)); !d) return d;
    start_ += take;
  }
  return {};
}

base::Result<void> ResponseReader::readToClose(Response& r, uint64_t cap, Sink* sink) {
  for (;;) {
    if (buffered() == 0) {
      auto n = fill();
      if (!n) return base::Fail(n.error());
      if (*n == 0) return {};
    }
    if (r.bodyBytes == cap) {
      r.capReached = true;
      return {};
    }
    size_t take = static_cast<size_t>(std::min<uint64_t>(buffered(), cap - r.bodyBytes));
    if (auto d = deliver(r, sink, std::string_view(buf_.data() + start_, take)); !d) return d;
    start_ += take;
  }
}

base::Result<void> ResponseReader::readChunked(Response& r, uint64_t cap, Sink* sink) {
  for (;;) {
    size_t lineBudget = 4096;
    auto sizeLine = readLine(lineBudget, "bad chunk size", bodyClosed);
    if (!sizeLine) return base::Fail(sizeLine.error());
    auto size = parseChunkSize(*sizeLine);
    if (!size) return base::Fail(size.error());
    if (*size == 0) break;
    uint64_t left = *size;
    while (left > 0) {
      if (r.bodyBytes == cap) {
        r.capReached = true;
        return {};
      }
      if (buffered() == 0) {
        auto n = fill();
        if (!n) return base::Fail(n.error());
        if (*n == 0) return base::Fail(base::UnexpectedEnd(bodyClosed));
      }
      size_t take = static_cast<size_t>(std::min({static_cast<uint64_t>(buffered()), left, cap - r.bodyBytes}));
      if (auto d = deliver(r, sink, std::string_view(buf_.data() + start_, take)); !d) return d;
      start_ += take;
      left -= take;
    }
    size_t endBudget = 3;
    auto end = readLine(endBudget, "bad chunk end", bodyClosed);
    if (!end) return base::Fail(end.error());
    if (!end->empty()) return base::Fail("bad chunk end");
  }
  size_t trailerBudget = headLimit;
  for (;;) {
    auto trailer = readLine(trailerBudget, "trailers too long", bodyClosed);
    if (!trailer) return base::Fail(trailer.error());
    if (trailer->empty()) return {};
  }
}

base::Result<void> ResponseReader::ReadBody(Response& head, uint64_t cap, Sink* sink) {
  if (hasNoBody(head.status)) return {};
  if (auto chunked = chunkedCoding(head)) {
    if (*chunked) return readChunked(head, cap, sink);
    return readToClose(head, cap, sink);
  }
  auto length = contentLength(head);
  if (!length) return base::Fail(length.error());
  if (*length) return readSized(head, **length, cap, sink);
  return readToClose(head, cap, sink);
}

}  // namespace platform::http
