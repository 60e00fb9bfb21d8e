#pragma once

// What a record needs to state its JSON form: the field table (Field, Omit, Embed), the
// containers that tell a never-made list or map from an empty one (List, Map), and the kinds
// carried as text (Base64, Raw). It holds no parser, so a header that only declares records
// reads this; the source that reads or writes JSON includes base/json.h.
//
// A large record that many sources read or write has its reader and writer compiled once, in
// one source beside it, rather than in every source that uses it: its header declares
//   extern template void base::json::detail::Emit(std::string&, const R&, base::json::Style, int);
//   extern template base::Result<> base::json::detail::FromJson(const base::json::Value&, R&);
// and that source includes base/json.h and says the same without `extern`. Its JsonFields is
// then a template (template <typename R = Record>, the members named through R), so that the
// sources that only hold the record do not analyse a long table either.

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/time.h"

namespace base {

// Whether a container was ever made: a never-made one is written as null, an empty made one
// as [] or {}. Anything that adds to it, or builds it from values, makes it.
template <typename Self>
class Makeable {
 public:
  bool Made() const { return made_ || !static_cast<const Self&>(*this).empty(); }
  // Makes it (empty), as reading [] or {} does.
  void Make() { made_ = true; }
  // Back to never made, as reading null does.
  void Reset() {
    static_cast<Self&>(*this).clear();
    made_ = false;
  }

 protected:
  explicit Makeable(bool made = false) : made_(made) {}

 private:
  bool made_;
};

template <typename T>
class List : public std::vector<T>, public Makeable<List<T>> {
  using MadeFlag = Makeable<List<T>>;

 public:
  List() = default;
  List(std::initializer_list<T> items) : std::vector<T>(items), MadeFlag(true) {}
  List(std::vector<T> items) : std::vector<T>(std::move(items)), MadeFlag(true) {}  // NOLINT: implicit on purpose
  template <typename It>
  List(It first, It last) : std::vector<T>(first, last), MadeFlag(true) {}
};

// A map with text keys (see List).
template <typename V>
class Map : public std::map<std::string, V, std::less<>>, public Makeable<Map<V>> {
  using Base = std::map<std::string, V, std::less<>>;
  using MadeFlag = Makeable<Map<V>>;

 public:
  Map() = default;
  Map(std::initializer_list<std::pair<const std::string, V>> items) : Base(items), MadeFlag(true) {}
  Map(Base items) : Base(std::move(items)), MadeFlag(true) {}  // NOLINT: implicit on purpose
};

namespace json {

// A byte string that JSON carries as padded standard base64 text (salts, hashes, keys).
struct Base64 {
  std::string bytes;
  bool operator==(const Base64&) const = default;
};

// JSON text kept as it is, for parts a reader passes through without decoding.
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};

enum class Omit {
  Never,  // always written
  Empty,  // left out when false, 0, empty text, empty or never-made list or map, or absent optional
};

template <typename R, typename M>
struct FieldSpec {
  std::string_view key;
  M R::*member;
  Omit omit;
};

template <typename R, typename M>
constexpr FieldSpec<R, M> Field(std::string_view key, M R::*member, Omit omit = Omit::Never) {
  return {key, member, omit};
}

// The fields of an embedded record, written at the same level as the record's own fields.
// R must be a base class of the record.
template <typename R>
constexpr auto Embed() {
  return R::JsonFields();
}

template <typename T>
concept Record = requires {
  T::JsonFields();
};

// The members of a generic value's object, in their order, found through an index
// (base/json_object.h).
template <class Key, class T, class IgnoredLess, class Allocator>
struct IndexedObject;

// A generic JSON value. Objects keep the order they were read or built in; when a generic
// value is written its object keys come out sorted, as a decoded map's would.
using Value = nlohmann::basic_json<IndexedObject>;

enum class Style { Compact, Indented };

namespace detail {

// The writer and the reader of one type (base/json.h), named here for the declarations above.
template <typename T>
void Emit(std::string& out, const T& v, Style style, int level);
template <typename T>
Result<> FromJson(const Value& j, T& out);

}  // namespace detail

}  // namespace json
}  // namespace base
