#include "base/encoding.h"

#include <array>
#include <cstdint>

#include "base/crypto.h"
#include "base/text.h"

namespace base {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kBase64Std = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// 0xff marks a byte outside the alphabet.
std::array<uint8_t, 256> reverseTable(std::string_view alphabet) {
  std::array<uint8_t, 256> table;
  table.fill(0xff);
  for (size_t i = 0; i < alphabet.size(); ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return table;
}

std::string base64Encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (rest == 2) out += alphabet[v >> 6 & 63];
    if (pad) out.append(rest == 1 ? 2 : 1, '=');
  }
  return out;
}

// Decodes base64 text with its padding removed. Leftover bits in the last symbol are
// ignored, as most decoders do.
Result<std::string> base64Decode(std::string_view text, const std::array<uint8_t, 256>& table) {
  if (text.size() % 4 == 1) return Fail("base64: bad length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    uint8_t v = table[static_cast<uint8_t>(c)];
    if (v == 0xff) {
      SecureWipe(out);  // the text may be a key: leave no part of it behind
      return Fail("base64: invalid character");
    }
    acc = acc << 6 | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  return out;
}

// Splits "abc=" into the data and the number of padding characters.
std::string_view stripPadding(std::string_view text, size_t& padding) {
  padding = 0;
  while (!text.empty() && text.back() == '=') {
    text.remove_suffix(1);
    ++padding;
  }
  return text;
}

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return Fail("hex: odd length");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigitValue(text[i]);
    int lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return Fail("hex: invalid character");
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) { return base64Encode(bytes, kBase64Std, true); }

Result<std::string> Base64Decode(std::string_view text) {
  static const auto table = reverseTable(kBase64Std);
  if (text.size() % 4 != 0) return Fail("base64: bad length");
  size_t padding = 0;
  std::string_view data = stripPadding(text, padding);
  if (padding > 2) return Fail("base64: bad padding");
  return base64Decode(data, table);
}

std::string Base64UrlEncode(std::string_view bytes) { return base64Encode(bytes, kBase64Url, false); }

Result<std::string> Base64UrlDecode(std::string_view text) {
  static const auto table = reverseTable(kBase64Url);
  size_t padding = 0;
  std::string_view data = stripPadding(text, padding);
  if (padding > 0 && (text.size() % 4 != 0 || padding > 2)) return Fail("base64: bad padding");
  return base64Decode(data, table);
}

std::string Base32Encode(std::string_view bytes, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 4) / 5 * 8);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : bytes) {
    acc = acc << 8 | static_cast<uint8_t>(c);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kBase32[acc >> bits & 31];
    }
  }
  if (bits > 0) out += kBase32[acc << (5 - bits) & 31];
  if (pad) out.append((8 - out.size() % 8) % 8, '=');
  return out;
}

Result<std::string> Base32Decode(std::string_view text) {
  static const auto table = [] {
    auto t = reverseTable(kBase32);
    for (size_t i = 0; i < 26; ++i) t['a' + i] = static_cast<uint8_t>(i);
    return t;
  }();
  std::string out;
  out.reserve(text.size() * 5 / 8);
  uint32_t acc = 0;
  int bits = 0;
  size_t symbols = 0;
  bool padded = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    if (padded) return Fail("base32: data after padding");
    uint8_t v = table[static_cast<uint8_t>(c)];
    if (v == 0xff) return Fail("base32: invalid character");
    acc = (acc << 5 | v) & 0xffff;
    bits += 5;
    ++symbols;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  // A final group of 1, 3 or 6 symbols cannot come from whole bytes.
  size_t tail = symbols % 8;
  if (tail == 1 || tail == 3 || tail == 6) return Fail("base32: bad length");
  return out;
}

Result<std::string> Utf16LeFromUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto unit = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xff);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8Length(text, i);
    if (n == 0) return Fail("utf-8: invalid byte at offset " + std::to_string(i));
    auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k])); };
    uint32_t c = 0;
    switch (n) {
      case 1: c = b(0); break;
      case 2: c = (b(0) & 0x1f) << 6 | (b(1) & 0x3f); break;
      case 3: c = (b(0) & 0x0f) << 12 | (b(1) & 0x3f) << 6 | (b(2) & 0x3f); break;
      default: c = (b(0) & 0x07) << 18 | (b(1) & 0x3f) << 12 | (b(2) & 0x3f) << 6 | (b(3) & 0x3f); break;
    }
    if (c < 0x10000) {
      unit(c);
    } else {
      c -= 0x10000;
      unit(0xd800 | (c >> 10));
      unit(0xdc00 | (c & 0x3ff));
    }
    i += n;
  }
  return out;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Result<std::string> Utf8FromUtf16Le(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return Fail("utf-16: odd number of bytes");
  auto unitAt = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
  };
  std::string out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t u = unitAt(i);
    if (u == 0) return Fail("utf-16: NUL character");
    if (u >= 0xDC00 && u <= 0xDFFF) return Fail("utf-16: lone low surrogate");
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return Fail("utf-16: lone high surrogate");
      uint32_t low = unitAt(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return Fail("utf-16: lone high surrogate");
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    AppendUtf8(out, u);
  }
  return out;
}

}  // namespace base
