#pragma once

// The registry: keys below two hives, each holding typed values. Key paths are written below
// the hive with "\" between elements ("SOFTWARE\Microsoft\Windows\CurrentVersion\Run") and,
// like value names, are matched without regard to case; the empty name is the key's default
// value. A missing key or value is a not-found error; a value of another type than asked
// for is a wrong-type error.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

enum class Hive { LocalMachine, CurrentUser };

class Registry {
 public:
  virtual ~Registry() = default;

  // The key's subkey names, in the order the registry keeps them.
  virtual base::Result<std::vector<std::string>> SubKeys(Hive hive, std::string_view key) const = 0;
  // The key's value names, in the order the registry keeps them.
  virtual base::Result<std::vector<std::string>> ValueNames(Hive hive, std::string_view key) const = 0;

  // A text value (REG_SZ, or REG_EXPAND_SZ as stored, references not expanded).
  virtual base::Result<std::string> GetText(Hive hive, std::string_view key, std::string_view name) const = 0;
  // A binary value (REG_BINARY).
  virtual base::Result<std::vector<uint8_t>> GetBinary(Hive hive, std::string_view key,
                                                       std::string_view name) const = 0;
  // A number value (REG_DWORD or REG_QWORD).
  virtual base::Result<uint64_t> GetNumber(Hive hive, std::string_view key, std::string_view name) const = 0;

  // Setting a value creates the key and the keys above it when missing. Writing the local
  // machine's hive needs administrator rights.
  virtual base::Result<> SetText(Hive hive, std::string_view key, std::string_view name, std::string_view text,
                                 bool expand = false) = 0;
  virtual base::Result<> SetBinary(Hive hive, std::string_view key, std::string_view name,
                                   const std::vector<uint8_t>& bytes) = 0;
  virtual base::Result<> SetNumber(Hive hive, std::string_view key, std::string_view name, uint32_t number) = 0;
  virtual base::Result<> DeleteValue(Hive hive, std::string_view key, std::string_view name) = 0;
  // Deletes a key with everything below it.
  virtual base::Result<> DeleteKey(Hive hive, std::string_view key) = 0;
};

}  // namespace platform
