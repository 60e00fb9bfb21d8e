#pragma once

// Privileges the process holds but keeps disabled, enabled for one thread for as long as an
// object lives: the thread impersonates the process's own account with the privileges on,
// and reverts when the object goes. Other threads never see them enabled.

#include <initializer_list>

#include "base/error.h"

namespace platform::win32 {

class EnabledPrivileges {
 public:
  // Names as Windows spells them (L"SeRestorePrivilege", ...). A privilege the account does not
  // hold stays off; the calls that need it fail as they would have.
  static base::Result<EnabledPrivileges> Enable(std::initializer_list<const wchar_t*> names);
  EnabledPrivileges(EnabledPrivileges&& other) noexcept : reverts_(other.reverts_) { other.reverts_ = false; }
  EnabledPrivileges(const EnabledPrivileges&) = delete;
  EnabledPrivileges& operator=(const EnabledPrivileges&) = delete;
  EnabledPrivileges& operator=(EnabledPrivileges&&) = delete;
  ~EnabledPrivileges();

 private:
  EnabledPrivileges() = default;
  bool reverts_ = false;
};

}  // namespace platform::win32
