#include "platform/win32/mutexes.h"

#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {

base::Result<bool> Win32Mutexes::Create(std::string_view name) {
  // The system would make an empty name an unnamed mutex, which no other process could see.
  if (name.empty()) return base::Fail("mutex: the name is not valid");
  auto wide = Widen(name);
  if (!wide) return base::Fail(base::Wrap("mutex", wide.error()));
  Handle mutex(CreateMutexW(nullptr, FALSE, wide->c_str()));
  DWORD err = GetLastError();
  if (!mutex) return base::Fail(Win32Error("mutex: create " + std::string(name), err));
  held_.push_back(std::move(mutex));
  return err != ERROR_ALREADY_EXISTS;
}

}  // namespace platform::win32
