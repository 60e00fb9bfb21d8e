#pragma once

// One hive of the model registry as it is kept on disk: a flat list of keys, each named by its
// path below the hive ("SOFTWARE\Corvane"), in the order the keys were made, so a key always
// comes after the key above it and siblings keep their order. The hive's own root has the
// empty path and is listed only when it holds values. Each key lists its values in the order
// they were made:
//
//   {"keys":[{"path":"SOFTWARE"},
//            {"path":"SOFTWARE\\Corvane","values":[{"name":"","type":"REG_SZ","text":"on"},
//                                                  {"name":"Size","type":"REG_DWORD","number":5}]}]}
//
// Types are REG_SZ and REG_EXPAND_SZ (text), REG_BINARY (bytes, as base64), REG_DWORD and
// REG_QWORD (number). Data fields that are empty or 0, and empty value lists, are left out.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fields.h"

namespace platform::model {

struct RegistryValue {
  std::string name;
  std::string type;
  std::string text;
  base::json::Base64 bytes;
  uint64_t number = 0;
  std::string folded;  // the name as it is matched; not saved

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("name", &RegistryValue::name), Field("type", &RegistryValue::type),
                      Field("text", &RegistryValue::text, Omit::Empty),
                      Field("bytes", &RegistryValue::bytes, Omit::Empty),
                      Field("number", &RegistryValue::number, Omit::Empty)};
  }
};

struct RegistryKey {
  std::string path;
  base::List<RegistryValue> values;
  std::string folded;  // the path as it is matched; not saved

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("path", &RegistryKey::path), Field("values", &RegistryKey::values, Omit::Empty)};
  }
};

struct RegistryHive {
  base::List<RegistryKey> keys;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("keys", &RegistryHive::keys)};
  }
};

inline constexpr std::string_view kRegText = "REG_SZ";
inline constexpr std::string_view kRegExpandText = "REG_EXPAND_SZ";
inline constexpr std::string_view kRegBinary = "REG_BINARY";
inline constexpr std::string_view kRegDword = "REG_DWORD";
inline constexpr std::string_view kRegQword = "REG_QWORD";

// A name as the registry matches it: upper case for ASCII, Latin-1, Latin Extended-A, basic
// Greek and Cyrillic letters; everything else as it is.
std::string FoldRegistryName(std::string_view name);

// A key path below the hive without an empty element; the empty path is the hive itself.
bool ValidRegistryKeyPath(std::string_view path);
// The path of the key above (empty for a key right below the hive).
std::string_view RegistryParent(std::string_view path);

// The hive in the file; an empty hive when the file does not exist. A file that cannot be read
// as a hive (bad JSON, unknown types, a key before its parent, names listed twice) is an error,
// never an empty hive. The folded names are filled in.
base::Result<RegistryHive> LoadRegistryHive(const std::string& hostPath);
// Writes the file whole.
base::Result<> SaveRegistryHive(const std::string& hostPath, const RegistryHive& hive);

}  // namespace platform::model
