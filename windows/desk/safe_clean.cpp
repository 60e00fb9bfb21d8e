// The safe clean, in order: the guard, the user's safe kinds, the service's part, the history.
#include "windows/desk/safe_clean.h"

#include "windows/clean/clean.h"
#include "windows/clean/settings.h"
#include "windows/desk/clean_history.h"
#include "windows/desk/guard.h"
#include "windows/desk/service_call.h"

namespace windows::desk {

void SafeClean(const SafeCleanParts& parts) {
  if (!Only(parts.mutexes, kSafeCleanGuard)) return;
  const clean::Machine& machine = parts.machine;
  clean::Settings settings =
      machine.files != nullptr ? clean::LoadSettings(*machine.files, CleanFolder(machine)) : clean::Tidy({});
  std::vector<clean::Item> items = clean::User(machine, true, kSafeUserKinds, {}, nullptr, settings.Protected);
  // Without the service the clean goes on with the user's part alone, and says nothing of it.
  core::Request request{.Op = "cleanRun", .List = kSafeWindowsKinds, .Scheduled = true};
  if (auto service = AskService(*parts.pipes, kSafeCleanWait, request)) {
    items.insert(items.end(), service->Clean.begin(), service->Clean.end());
  }
  std::string words = clean::Summary(items);
  RememberClean(machine, items, true, std::move(words));
}

}  // namespace windows::desk
