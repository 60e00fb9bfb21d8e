#include "windows/desk/guard.h"

namespace windows::desk {

bool Only(platform::NamedMutexes& mutexes, std::string_view name) {
  auto created = mutexes.Create(name);
  return !created || *created;
}

}  // namespace windows::desk
