#pragma once

// SQLite databases that other programs own, opened in place (browser cookie stores).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace platform {

class Database {
 public:
  // Closes the database.
  virtual ~Database() = default;
  // Prepares the whole text as one statement, binds the arguments as texts to ?1, ?2, ... and
  // steps it to the end, giving column 0 of each row as text (empty for NULL) to onRow when
  // there is one. An error when it cannot be prepared or a step fails (the database is busy).
  virtual base::Result<> Run(std::string_view sql, const std::function<void(std::string_view)>& onRow,
                             const std::vector<std::string>& args) = 0;
  // The rows the last statement changed.
  virtual int64_t Changes() const = 0;
};

class Sqlite {
 public:
  virtual ~Sqlite() = default;
  // Opens an existing database file (a Windows path) for reading and writing, never creating
  // one; a statement waits up to busy for another program's lock. A not-found error means the
  // system has no usable SQLite library; a file that cannot be opened fails with another kind.
  virtual base::Result<std::unique_ptr<Database>> Open(std::string_view path, base::Duration busy) = 0;
};

}  // namespace platform
