#pragma once

// The registry of the stand-in PC. Each hive is one state file, registry/local-machine.json and
// registry/current-user.json (see registry_state.h), read again on every call and written whole
// on every change, so every instance over the same PC (the service's elevated one, the desktop
// program's, one made after a restart) sees the others' writes. Changes are made under a lock
// on registry/lock, so two instances never lose each other's writes.
//
// Key paths hold no empty element: "\A", "A\\B" are refused; one trailing "\" is dropped, as
// Windows does; "/" is an ordinary character. The empty path is the hive itself. Keys and
// values are listed in the order they were made. Without administrator rights (elevated), the
// local machine's hive can be read but not changed: such changes fail with "access denied".

#include <cstdint>
#include <mutex>

#include "platform/model/registry_state.h"
#include "platform/registry.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

enum class RegistryType { Text, ExpandText, Binary, Dword, Qword };

class ModelRegistry final : public platform::Registry {
 public:
  ModelRegistry(StandInPc pc, bool elevated);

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

  // For tests and the PC tool: a REG_QWORD value, which the programs only ever read.
  base::Result<> SetQword(Hive hive, std::string_view key, std::string_view name, uint64_t number);
  // For tests and the PC tool: the type a value is stored with.
  base::Result<RegistryType> TypeOf(Hive hive, std::string_view key, std::string_view name) const;

 private:
  base::Result<> set(Hive hive, std::string_view key, std::string_view name, RegistryValue value);

  StandInPc pc_;
  bool elevated_;
  mutable std::mutex mu_;
};

}  // namespace platform::model
