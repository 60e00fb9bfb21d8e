#pragma once

// Named mutexes on CreateMutexW. A name with "Local\" or without a prefix is the sign-in
// session's own, "Global\" the whole machine's; the system drops a mutex when the last process
// holding it ends.

#include <vector>

#include "platform/mutexes.h"
#include "platform/win32/handle.h"

namespace platform::win32 {

class Win32Mutexes final : public platform::NamedMutexes {
 public:
  base::Result<bool> Create(std::string_view name) override;

 private:
  std::vector<Handle> held_;
};

}  // namespace platform::win32
