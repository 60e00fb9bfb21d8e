// Reading walks a cursor over the wire bytes and fails at the first length that runs past the
// end; names follow compression pointers only backwards, so a loop cannot form. Writing keeps
// the suffixes already written for compression.

#include "windows/names/message.h"

#include <cstdio>

#include "base/text.h"

namespace windows::names {

namespace {

constexpr size_t MaxLabel = 63;
// A length byte whose two top bits are both set starts a compression pointer: the other 14
// bits of it and the next byte are where the rest of the name stands.
constexpr uint8_t PointerBits = 0xc0;
constexpr size_t PointerReach = 0x4000;  // the places 14 bits can name

bool digit(char c) { return c >= '0' && c <= '9'; }

base::Error bad(std::string what) { return base::Error("dns: " + std::move(what)); }

void appendLabel(std::string& out, std::span<const uint8_t> label) {
  if (!out.empty()) out += '.';
  for (uint8_t c : label) {
    if (c == '.' || c == '\\' || c <= 0x20 || c >= 0x7f) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03u", static_cast<unsigned>(c));
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
}

class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> wire) : wire_(wire) {}

  bool take(size_t n, std::span<const uint8_t>& out) {
    if (wire_.size() - at_ < n) return false;
    out = wire_.subspan(at_, n);
    at_ += n;
    return true;
  }
  bool u16(uint16_t& v) {
    std::span<const uint8_t> b;
    if (!take(2, b)) return false;
    v = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return true;
  }
  bool u32(uint32_t& v) {
    std::span<const uint8_t> b;
    if (!take(4, b)) return false;
    v = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 | b[3];
    return true;
  }

  // A name at the cursor; the cursor ends after its first pointer or its final zero.
  base::Result<std::string> name() {
    std::string out;
    auto end = ReadName(wire_, at_, &out);
    if (!end) return base::Fail(end.error());
    at_ = *end;
    return out;
  }

  base::Result<Header> header() {
    Header h;
    if (!u16(h.id) || !u16(h.flags) || !u16(h.questions) || !u16(h.answers) || !u16(h.authority) ||
        !u16(h.additional)) {
      return base::Fail(bad("message shorter than its header"));
    }
    return h;
  }

  base::Result<Question> question() {
    Question q;
    auto n = name();
    if (!n) return base::Fail(n.error());
    q.name = std::move(*n);
    if (!u16(q.type) || !u16(q.klass)) return base::Fail(bad("question cut short"));
    return q;
  }

  base::Result<Record> record() {
    Record r;
    auto n = name();
    if (!n) return base::Fail(n.error());
    r.name = std::move(*n);
    uint16_t size = 0;
    std::span<const uint8_t> data;
    if (!u16(r.type) || !u16(r.klass) || !u32(r.ttl) || !u16(size) || !take(size, data)) {
      return base::Fail(bad("record cut short"));
    }
    r.data.assign(data.begin(), data.end());
    return r;
  }

  bool done() const { return at_ == wire_.size(); }

 private:
  std::span<const uint8_t> wire_;
  size_t at_ = 0;
};

base::Result<> readRecords(Cursor& c, uint16_t n, std::vector<Record>& into) {
  for (uint16_t i = 0; i < n; i++) {
    auto r = c.record();
    if (!r) return base::Fail(r.error());
    into.push_back(std::move(*r));
  }
  return {};
}

}  // namespace

std::optional<uint16_t> Message::UdpSize() const {
  for (const Record& r : additional) {
    if (r.type == TypeOPT) return r.klass < 512 ? uint16_t{512} : r.klass;
  }
  return std::nullopt;
}

base::Result<size_t> ReadName(std::span<const uint8_t> wire, size_t at, std::string* text) {
  if (text) text->clear();
  std::optional<size_t> end;  // set at the first pointer
  size_t wireLen = 1;         // the final zero
  size_t pos = at;
  size_t lowest = at;  // a pointer must go below every place read so far
  for (;;) {
    if (pos >= wire.size()) return base::Fail(bad("name runs past the message"));
    uint8_t len = wire[pos];
    if (len == 0) return end.value_or(pos + 1);
    if ((len & PointerBits) == PointerBits) {
      if (pos + 1 >= wire.size()) return base::Fail(bad("name runs past the message"));
      size_t to = static_cast<size_t>(len & ~PointerBits) << 8 | wire[pos + 1];
      if (to >= lowest) return base::Fail(bad("compression pointer does not point back"));
      if (!end) end = pos + 2;
      lowest = to;
      pos = to;
      continue;
    }
    if ((len & PointerBits) != 0) return base::Fail(bad("unknown label type"));
    wireLen += 1 + len;
    if (wireLen > MaxName) return base::Fail(bad("name longer than 255 bytes"));
    if (wire.size() - pos - 1 < len) return base::Fail(bad("name runs past the message"));
    if (text) appendLabel(*text, wire.subspan(pos + 1, len));
    pos += 1 + len;
  }
}

base::Result<Header> ReadHeader(std::span<const uint8_t> wire) { return Cursor(wire).header(); }

base::Result<Question> ReadFirstQuestion(std::span<const uint8_t> wire) {
  Cursor c(wire);
  auto h = c.header();
  if (!h) return base::Fail(h.error());
  if (h->questions == 0) return base::Fail(bad("no question"));
  return c.question();
}

base::Result<Message> Read(std::span<const uint8_t> wire) {
  Cursor c(wire);
  auto h = c.header();
  if (!h) return base::Fail(h.error());
  Message m;
  m.header = *h;
  for (uint16_t i = 0; i < h->questions; i++) {
    auto q = c.question();
    if (!q) return base::Fail(q.error());
    m.questions.push_back(std::move(*q));
  }
  if (auto r = readRecords(c, h->answers, m.answers); !r) return base::Fail(r.error());
  if (auto r = readRecords(c, h->authority, m.authority); !r) return base::Fail(r.error());
  if (auto r = readRecords(c, h->additional, m.additional); !r) return base::Fail(r.error());
  if (!c.done()) return base::Fail(bad("bytes after the last record"));
  return m;
}

base::Result<std::vector<std::string>> Labels(std::string_view text) {
  std::vector<std::string> labels;
  // One final dot is the root label of a written-out name.
  if (!text.empty() && text.back() == '.') {
    size_t slashes = 0;
    for (size_t i = text.size() - 1; i > 0 && text[i - 1] == '\\'; i--) slashes++;
    if (slashes % 2 == 0) text.remove_suffix(1);
  }
  if (text.empty()) return labels;
  size_t wireLen = 1;
  std::string label;
  auto close = [&]() -> bool {
    if (label.empty() || label.size() > MaxLabel) return false;
    wireLen += 1 + label.size();
    labels.push_back(std::move(label));
    label.clear();
    return true;
  };
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '.') {
      if (!close()) return base::Fail(bad("empty or long label in " + std::string(text)));
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= text.size()) return base::Fail(bad("bad escape in name"));
      if (text.size() - i > 3 && digit(text[i + 1]) && digit(text[i + 2]) && digit(text[i + 3])) {
        int v = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
        if (v > 255) return base::Fail(bad("bad escape in name"));
        label += static_cast<char>(v);
        i += 3;
      } else {
        label += text[++i];
      }
      continue;
    }
    label += c;
  }
  if (!close()) return base::Fail(bad("empty or long label in " + std::string(text)));
  if (wireLen > MaxName) return base::Fail(bad("name longer than 255 bytes"));
  return labels;
}

Builder::Builder(const Header& header, bool compress) : compress_(compress) {
  Header h = header;
  h.questions = h.answers = h.authority = h.additional = 0;
  for (uint16_t v : {h.id, h.flags, h.questions, h.answers, h.authority, h.additional}) u16(v);
}

void Builder::u16(uint16_t v) {
  out_.push_back(static_cast<uint8_t>(v >> 8));
  out_.push_back(static_cast<uint8_t>(v));
}

void Builder::u32(uint32_t v) {
  u16(static_cast<uint16_t>(v >> 16));
  u16(static_cast<uint16_t>(v));
}

void Builder::count(int at) {
  size_t i = 4 + 2 * static_cast<size_t>(at);
  // Sections are written in order; a record for an earlier section after a later one would
  // land in the wrong section.
  for (size_t later = i + 2; later < HeaderSize; later += 2) {
    if (out_[later] != 0 || out_[later + 1] != 0) err_ = bad("sections added out of order");
  }
  uint16_t n = static_cast<uint16_t>(out_[i] << 8 | out_[i + 1]);
  if (n == 0xffff) err_ = bad("too many records");
  n++;
  out_[i] = static_cast<uint8_t>(n >> 8);
  out_[i + 1] = static_cast<uint8_t>(n);
}

void Builder::name(std::string_view text) {
  auto labels = Labels(text);
  if (!labels) {
    err_ = labels.error();
    return;
  }
  for (size_t i = 0; i < labels->size(); i++) {
    std::string suffix;
    for (size_t j = i; j < labels->size(); j++) {
      suffix += (*labels)[j];
      suffix += '\0';
    }
    if (compress_) {
      for (const auto& [known, at] : seen_) {
        if (known == suffix) {
          u16(static_cast<uint16_t>(PointerBits << 8 | at));
          return;
        }
      }
      if (out_.size() < PointerReach) seen_.emplace_back(std::move(suffix), static_cast<uint16_t>(out_.size()));
    }
    out_.push_back(static_cast<uint8_t>((*labels)[i].size()));
    out_.insert(out_.end(), (*labels)[i].begin(), (*labels)[i].end());
  }
  out_.push_back(0);
}

void Builder::Add(const Question& q) {
  count(0);
  name(q.name);
  u16(q.type);
  u16(q.klass);
}

void Builder::recordHead(const Record& r) {
  name(r.name);
  u16(r.type);
  u16(r.klass);
  u32(r.ttl);
}

void Builder::Add(int section, const Record& r) {
  count(1 + section);
  recordHead(r);
  if (r.data.size() > 0xffff) {
    err_ = bad("record data too long");
    return;
  }
  u16(static_cast<uint16_t>(r.data.size()));
  out_.insert(out_.end(), r.data.begin(), r.data.end());
}

void Builder::AddNameRecord(int section, const Record& r, std::string_view target) {
  count(1 + section);
  recordHead(r);
  size_t sizeAt = out_.size();
  u16(0);
  name(target);
  size_t size = out_.size() - sizeAt - 2;
  out_[sizeAt] = static_cast<uint8_t>(size >> 8);
  out_[sizeAt + 1] = static_cast<uint8_t>(size);
}

base::Result<std::vector<uint8_t>> Builder::Finish() {
  if (err_) return base::Fail(*err_);
  if (out_.size() > 0xffff) return base::Fail(bad("message longer than 65535 bytes"));
  return out_;
}

size_t QuestionEnd(std::span<const uint8_t> m) {
  if (m.size() < HeaderSize || m[4] != 0 || m[5] != 1) return 0;
  size_t at = HeaderSize;
  for (;;) {
    if (at >= m.size() || m[at] > MaxLabel) return 0;
    if (m[at] == 0) break;
    at += m[at] + 1u;
  }
  at += 5;
  return at <= m.size() ? at : 0;
}

}  // namespace windows::names
