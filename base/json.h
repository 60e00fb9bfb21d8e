#pragma once

// The one JSON layer of both programs. A record states its JSON form once, as a table of
// fields next to the record:
//
//   struct Window {
//     int from = 0;
//     int to = 0;
//     base::List<int> days;
//     static constexpr auto JsonFields() {
//       using base::json::Field;
//       return std::tuple{Field("from", &Window::from), Field("to", &Window::to), Field("days", &Window::days)};
//     }
//   };
//
// and base::json::Encode / Decode serve every record. Rules on reading: keys match fields
// without regard to case (an exact match first), unknown keys are ignored, map keys are exact,
// null leaves a value as it is (or clears an optional, List or Map); a value a field cannot take
// fails with the field's key as the error's Field(). Rules on writing: fields
// in declared order, map keys sorted, "<" ">" "&" U+2028 U+2029 escaped, invalid UTF-8 as
// U+FFFD, a List or Map that was never made as null, whole numbers without a fraction, a time
// always written (the zero time as 0001-01-01T00:00:00Z).

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/error.h"
#include "base/json_fields.h"
#include "base/json_object.h"
#include "base/time.h"

namespace base {
namespace json {

namespace detail {

using Out = Value;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<List<T>> : std::true_type {};
template <typename T>
struct IsList<std::vector<T>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename V>
struct IsMap<Map<V>> : std::true_type {};
template <typename V>
struct IsMap<std::map<std::string, V>> : std::true_type {};
template <typename V>
struct IsMap<std::map<std::string, V, std::less<>>> : std::true_type {};

// Finds the field whose key matches: exact first, then without regard to ASCII case.
bool KeyMatches(std::string_view field, std::string_view key, bool exact);
Result<Value> Parse(std::string_view text);
std::string WriteOrdered(const Out& v, Style style);
// The pieces of the writer, shared by the generic values and the records' direct writer.
void NewLine(std::string& out, Style style, int level);
void WriteString(std::string& out, std::string_view s);
void WriteDouble(std::string& out, double d);
void WriteValue(std::string& out, const Value& v, Style style, int level);
Error TypeError(std::string_view want, const Value& got);

template <typename T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (IsList<T>::value || IsMap<T>::value) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, Raw>) {
    return v.text.empty();
  } else if constexpr (std::is_same_v<T, Base64>) {
    return v.bytes.empty();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.is_null();
  } else {
    return false;  // records and times are never empty
  }
}

Out RawToJson(const Raw& raw);
Out ValueToJson(const Value& v);

// Writes a value straight into the text: a large reply (the screen state) is written without
// building a generic value first.
template <typename T>
void Emit(std::string& out, const T& v, Style style, int level);

template <typename C, typename Each>
void EmitSequence(std::string& out, const C& items, char open, char close, Style style, int level, Each each) {
  if (items.empty()) {
    out += open;
    out += close;
    return;
  }
  out += open;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    NewLine(out, style, level + 1);
    each(item);
  }
  NewLine(out, style, level);
  out += close;
}

template <typename T>
void EmitKey(std::string& out, std::string_view key, const T& v, Style style, int level) {
  WriteString(out, key);
  out += style == Style::Indented ? ": " : ":";
  Emit(out, v, style, level);
}

template <typename T>
void Emit(std::string& out, const T& v, Style style, int level) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      out += std::to_string(static_cast<int64_t>(v));
    } else {
      out += std::to_string(static_cast<uint64_t>(v));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    WriteDouble(out, static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    WriteString(out, v);
  } else if constexpr (std::is_same_v<T, Time>) {
    WriteString(out, FormatRfc3339(v));
  } else if constexpr (std::is_same_v<T, Raw>) {
    WriteValue(out, RawToJson(v), style, level);
  } else if constexpr (std::is_same_v<T, Base64>) {
    WriteString(out, Base64Encode(v.bytes));
  } else if constexpr (std::is_same_v<T, Value>) {
    WriteValue(out, ValueToJson(v), style, level);
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      Emit(out, *v, style, level);
    } else {
      out += "null";
    }
  } else if constexpr (IsList<T>::value) {
    if constexpr (requires { v.Made(); }) {
      if (!v.Made()) {
        out += "null";
        return;
      }
    }
    EmitSequence(out, v, '[', ']', style, level, [&](const auto& item) { Emit(out, item, style, level + 1); });
  } else if constexpr (IsMap<T>::value) {
    if constexpr (requires { v.Made(); }) {
      if (!v.Made()) {
        out += "null";
        return;
      }
    }
    EmitSequence(out, v, '{', '}', style, level,
                 [&](const auto& entry) { EmitKey(out, entry.first, entry.second, style, level + 1); });
  } else {
    static_assert(Record<T>, "type has no JSON form");
    bool any = false;
    size_t start = out.size();
    out += '{';
    std::apply(
        [&](const auto&... f) {
          (((f.omit == Omit::Empty && IsEmpty(v.*(f.member)))
                ? void()
                : void((out += any ? "," : "", any = true, NewLine(out, style, level + 1),
                        EmitKey(out, f.key, v.*(f.member), style, level + 1)))),
           ...);
        },
        T::JsonFields());
    if (!any) {
      out.resize(start);
      out += "{}";
      return;
    }
    NewLine(out, style, level);
    out += '}';
  }
}

template <typename T>
Result<> FromJson(const Value& j, T& out);

template <typename R>
Result<> FieldsFromJson(const Value& obj, R& rec) {
  Result<> status;
  for (const auto& [key, val] : obj.items()) {
    bool done = false;
    for (bool exact : {true, false}) {
      std::apply(
          [&](const auto&... f) {
            ((done || !status || !KeyMatches(f.key, key, exact)
                  ? void()
                  : void((done = true, status = FromJson(val, rec.*(f.member)),
                          status ? void() : void(status = Fail(WrapField(f.key, status.error())))))),
             ...);
          },
          R::JsonFields());
      if (done) break;
    }
    if (!status) return status;
  }
  return {};
}

Result<> StringFromJson(const Value& j, std::string& out);
Result<> TimeFromJson(const Value& j, Time& out);
Result<> RawFromJson(const Value& j, Raw& out);

inline Result<> Base64FromJson(const Value& j, Base64& out) {
  if (!j.is_string()) return Fail(TypeError("base64 text", j));
  auto bytes = Base64Decode(j.get_ref<const std::string&>());
  if (!bytes) return Fail(bytes.error());
  out.bytes = std::move(*bytes);
  return {};
}

template <typename T>
Result<> IntFromJson(const Value& j, T& out) {
  if (j.is_number_unsigned()) {
    auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return Fail("number out of range");
    out = static_cast<T>(u);
    return {};
  }
  if (j.is_number_integer()) {
    auto i = j.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return Fail("number out of range");
      if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return Fail("number out of range");
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return Fail("number out of range");
    }
    out = static_cast<T>(i);
    return {};
  }
  return Fail(TypeError("a whole number", j));
}

template <typename T>
Result<> FromJson(const Value& j, T& out) {
  if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type v{};
    if (out) v = *out;
    auto r = FromJson(j, v);
    if (r) out = std::move(v);
    return r;
  } else if constexpr (std::is_same_v<T, Value>) {
    out = j;
    return {};
  } else if constexpr (std::is_same_v<T, Raw>) {
    return RawFromJson(j, out);
  } else if (j.is_null()) {
    if constexpr (requires { out.Reset(); }) out.Reset();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return Fail(TypeError("true or false", j));
    out = j.get<bool>();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return IntFromJson(j, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!j.is_number()) return Fail(TypeError("a number", j));
    out = j.get<double>();
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return StringFromJson(j, out);
  } else if constexpr (std::is_same_v<T, Base64>) {
    return Base64FromJson(j, out);
  } else if constexpr (std::is_same_v<T, Time>) {
    return TimeFromJson(j, out);
  } else if constexpr (IsList<T>::value) {
    if (!j.is_array()) return Fail(TypeError("a list", j));
    T list;
    if constexpr (requires { list.Make(); }) list.Make();
    for (const auto& item : j) {
      typename T::value_type v{};
      if (auto r = FromJson(item, v); !r) return r;
      list.push_back(std::move(v));
    }
    out = std::move(list);
    return {};
  } else if constexpr (IsMap<T>::value) {
    if (!j.is_object()) return Fail(TypeError("an object", j));
    if constexpr (requires { out.Make(); }) out.Make();
    for (const auto& [k, item] : j.items()) {
      typename T::mapped_type v{};
      if (auto r = FromJson(item, v); !r) return Fail(Wrap(k, r.error()));
      // The writer sorts map keys, so a key usually goes at the end: placed there at once.
      if (out.empty() || out.rbegin()->first < k) {
        out.emplace_hint(out.end(), k, std::move(v));
      } else {
        out[k] = std::move(v);
      }
    }
    return {};
  } else {
    static_assert(Record<T>, "type has no JSON form");
    if (!j.is_object()) return Fail(TypeError("an object", j));
    return FieldsFromJson(j, out);
  }
}

}  // namespace detail

// Parses any JSON text into a generic value. Malformed or too deeply nested text gives an
// error ("json: ..."); invalid UTF-8 and lone surrogates in strings read as U+FFFD.
inline Result<Value> Parse(std::string_view text) { return detail::Parse(text); }

// Writes a generic value by the writing rules (object keys sorted).
std::string Write(const Value& v, Style style = Style::Compact);

// Reads text into an existing value: fields the text does not name keep what they hold.
template <typename T>
Result<> DecodeInto(std::string_view text, T& out) {
  auto parsed = detail::Parse(text);
  if (!parsed) return Fail(parsed.error());
  if (auto r = detail::FromJson(*parsed, out); !r) return Fail(Wrap("json", r.error()));
  return {};
}

template <typename T>
Result<T> Decode(std::string_view text) {
  T out{};
  if (auto r = DecodeInto(text, out); !r) return Fail(r.error());
  return out;
}

// Reads a generic value (already parsed) into a record.
template <typename T>
Result<> FromValue(const Value& v, T& out) {
  if (auto r = detail::FromJson(v, out); !r) return Fail(Wrap("json", r.error()));
  return {};
}

// Appends the JSON text of a record to `out`, for callers that keep one buffer across many
// large texts.
template <typename T>
void EncodeTo(std::string& out, const T& v, Style style = Style::Compact) {
  detail::Emit(out, v, style, 0);
}

template <typename T>
std::string Encode(const T& v, Style style = Style::Compact) {
  std::string out;
  EncodeTo(out, v, style);
  return out;
}

}  // namespace json
}  // namespace base
