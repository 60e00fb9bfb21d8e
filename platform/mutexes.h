#pragma once

// Named mutexes, the way processes of one sign-in session (names with "Local\") or of the whole
// machine ("Global\") tell each other apart. A mutex lives while some process holds it open;
// the holder keeps it until it ends.

#include <string_view>

#include "base/error.h"

namespace platform {

class NamedMutexes {
 public:
  virtual ~NamedMutexes() = default;
  // Creates the mutex, not owned, and keeps it open for the rest of this object's life (a
  // program keeps the object for its whole run). True when it is new, false when a mutex of
  // that name existed already; an error when it cannot be created (a name holding a backslash
  // beyond its namespace prefix, a failure of the system).
  virtual base::Result<bool> Create(std::string_view name) = 0;
};

}  // namespace platform
