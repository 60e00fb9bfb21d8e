#include "base/json.h"

#include <cmath>
#include <cstdio>

#include "base/encoding.h"
#include "base/text.h"

namespace base::json {
namespace detail {
namespace {

constexpr int kMaxDepth = 512;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The code unit of a "\uXXXX" escape starting at s[i] (the backslash), or -1.
int escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = HexDigitValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Makes any text safe for the parser without changing valid JSON: every byte that starts no
// valid UTF-8 sequence becomes U+FFFD, and so does every surrogate escape without its partner.
// Also refuses nesting deeper than the writers and readers above are willing to recurse.
Result<std::string> sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  int depth = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = Utf8Length(s, i);
      if (n == 0) {
        out += kReplacement;
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    if (!inString) {
      if (c == '"') inString = true;
      if (c == '[' || c == '{') {
        if (++depth > kMaxDepth) return Fail("json: nesting too deep");
      }
      if (c == ']' || c == '}') --depth;
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += '"';
      ++i;
      continue;
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    int unit = escapedUnit(s, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = escapedUnit(s, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 12;
      } else {
        out += "\\ufffd";
        i += 6;
      }
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 6;
      continue;
    }
    // Any other escape: copy the backslash and the character after it as they are.
    out += '\\';
    if (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0x80) {
      out += s[i + 1];
      i += 2;
    } else {
      ++i;
    }
  }
  return out;
}

std::string_view kindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "true or false";
    case Value::value_t::string: return "text";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "a whole number";
    case Value::value_t::number_float: return "a number";
    case Value::value_t::array: return "a list";
    case Value::value_t::object: return "an object";
    default: return "something else";
  }
}

void writeStringImpl(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // A run of plain characters goes out in one piece.
    size_t plain = i;
    while (plain < s.size()) {
      unsigned char p = static_cast<unsigned char>(s[plain]);
      if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\' || p == '<' || p == '>' || p == '&') break;
      ++plain;
    }
    if (plain > i) {
      out.append(s.substr(i, plain - i));
      i = plain;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = Utf8Length(s, i);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void writeDoubleImpl(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  double a = std::fabs(d);
  char buf[64];
  if (a < 1e21 && d == std::floor(d)) {
    std::snprintf(buf, sizeof buf, "%.0f", d);
    out += buf;
    return;
  }
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, d, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (exponent) {
    // "1e-07" is written "1e-7".
    size_t e = text.find('e');
    if (e != std::string::npos && e + 2 < text.size() && text[e + 2] == '0') text.erase(e + 2, 1);
  }
  out += text;
}

void writeValue(std::string& out, const Value& v, Style style, int level) {
  auto newline = [&](int lvl) { NewLine(out, style, lvl); };
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: out += "null"; return;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_integer: out += std::to_string(v.get<int64_t>()); return;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); return;
    case Value::value_t::number_float: writeDoubleImpl(out, v.get<double>()); return;
    case Value::value_t::string: writeStringImpl(out, v.get_ref<const std::string&>()); return;
    case Value::value_t::binary: out += "null"; return;
    case Value::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        writeValue(out, item, style, level + 1);
      }
      newline(level);
      out += ']';
      return;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        writeStringImpl(out, key);
        out += style == Style::Indented ? ": " : ":";
        writeValue(out, item, style, level + 1);
      }
      newline(level);
      out += '}';
      return;
    }
  }
}

}  // namespace

void NewLine(std::string& out, Style style, int level) {
  if (style == Style::Indented) {
    out += '\n';
    out.append(static_cast<size_t>(level), ' ');
  }
}
void WriteString(std::string& out, std::string_view s) { writeStringImpl(out, s); }
void WriteDouble(std::string& out, double d) { writeDoubleImpl(out, d); }
void WriteValue(std::string& out, const Value& v, Style style, int level) { writeValue(out, v, style, level); }

bool KeyMatches(std::string_view field, std::string_view key, bool exact) {
  if (field.size() != key.size()) return false;
  if (exact) return field == key;
  for (size_t i = 0; i < field.size(); ++i) {
    char a = field[i], b = key[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

Result<Value> Parse(std::string_view text) {
  auto clean = sanitize(text);
  if (!clean) return Fail(clean.error());
  try {
    return Value::parse(*clean);
  } catch (const Value::exception& e) {
    std::string what = e.what();
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
    if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos) {
      what.erase(0, close + 2);
    }
    return Fail("json: " + what);
  } catch (const std::exception& e) {
    return Fail(std::string("json: ") + e.what());
  }
}

std::string WriteOrdered(const Out& v, Style style) {
  std::string out;
  writeValue(out, v, style, 0);
  return out;
}

Error TypeError(std::string_view want, const Value& got) {
  return WrongType("want " + std::string(want) + ", got " + std::string(kindName(got)));
}

Result<> StringFromJson(const Value& j, std::string& out) {
  if (!j.is_string()) return Fail(TypeError("text", j));
  out = j.get<std::string>();
  return {};
}

Result<> TimeFromJson(const Value& j, Time& out) {
  if (!j.is_string()) return Fail(TypeError("a time", j));
  auto t = ParseRfc3339(j.get_ref<const std::string&>());
  if (!t) return Fail(t.error());
  out = *t;
  return {};
}

Result<> RawFromJson(const Value& j, Raw& out) {
  out.text = WriteOrdered(j, Style::Compact);
  return {};
}

Out RawToJson(const Raw& raw) {
  if (raw.text.empty()) return Out(nullptr);
  auto v = Parse(raw.text);
  return v ? *v : Out(nullptr);
}

Out ValueToJson(const Value& v) {
  if (v.is_array()) {
    Out arr = Out::array();
    for (const auto& item : v) arr.push_back(ValueToJson(item));
    return arr;
  }
  if (!v.is_object()) return v;
  std::map<std::string, const Value*> sorted;
  for (const auto& [key, item] : v.items()) sorted[key] = &item;
  Out obj = Out::object();
  for (const auto& [key, item] : sorted) obj[key] = ValueToJson(*item);
  return obj;
}

}  // namespace detail

std::string Write(const Value& v, Style style) { return detail::WriteOrdered(detail::ValueToJson(v), style); }

}  // namespace base::json
