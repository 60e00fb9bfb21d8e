#pragma once

// SQLite databases through the system's own library, winsqlite3.dll, loaded from the system
// folder only and only when the first database is opened. Without the library, or with one
// that lacks a function used here, every Open fails with a not-found error ("this Windows has
// no SQLite"); a database file that cannot be opened fails with another kind. Paths are
// Windows paths, taken as they are.

#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "platform/sqlite.h"

namespace platform::win32 {

struct SqliteLibrary;

class Win32Sqlite final : public platform::Sqlite {
 public:
  // The library's file name in the system folder; tests name others.
  explicit Win32Sqlite(std::wstring library = L"winsqlite3.dll");
  ~Win32Sqlite() override;

  base::Result<std::unique_ptr<Database>> Open(std::string_view path, base::Duration busy) override;

 private:
  std::wstring name_;
  std::once_flag loaded_;
  // Shared with every open database, so the library stays loaded until the last one closes.
  base::Result<std::shared_ptr<const SqliteLibrary>> library_;
};

}  // namespace platform::win32
