#pragma once

// SQLite databases on the stand-in PC's disk, through the system's own SQLite library.

#include "platform/sqlite.h"
#include "platform/stand_in_pc.h"

namespace platform::posix {

class PosixSqlite final : public platform::Sqlite {
 public:
  explicit PosixSqlite(StandInPc pc) : pc_(std::move(pc)) {}

  // The Windows path is matched to the disk without regard to case, as Windows opens it.
  base::Result<std::unique_ptr<Database>> Open(std::string_view path, base::Duration busy) override;

 private:
  StandInPc pc_;
};

}  // namespace platform::posix
