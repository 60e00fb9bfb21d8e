#pragma once

// The registry through advapi32, always in the 64-bit view, so a 32-bit build would read and
// write the same keys as the service does. REG_EXPAND_SZ values are read as stored, never
// expanded; numbers are REG_DWORD or REG_QWORD, binaries REG_BINARY, texts REG_SZ or
// REG_EXPAND_SZ; any other stored type is a wrong-type error for every getter.

#include "platform/registry.h"

namespace platform::win32 {

class Win32Registry final : public platform::Registry {
 public:
  base::Result<std::vector<std::string>> SubKeys(Hive hive, std::string_view key) const override;
  base::Result<std::vector<std::string>> ValueNames(Hive hive, std::string_view key) const override;
  base::Result<std::string> GetText(Hive hive, std::string_view key, std::string_view name) const override;
  base::Result<std::vector<uint8_t>> GetBinary(Hive hive, std::string_view key, std::string_view name) const override;
  base::Result<uint64_t> GetNumber(Hive hive, std::string_view key, std::string_view name) const override;

  base::Result<> SetText(Hive hive, std::string_view key, std::string_view name, std::string_view text,
                         bool expand = false) override;
  base::Result<> SetBinary(Hive hive, std::string_view key, std::string_view name,
                           const std::vector<uint8_t>& bytes) override;
  base::Result<> SetNumber(Hive hive, std::string_view key, std::string_view name, uint32_t number) override;
  base::Result<> DeleteValue(Hive hive, std::string_view key, std::string_view name) override;
  base::Result<> DeleteKey(Hive hive, std::string_view key) override;
};

}  // namespace platform::win32
