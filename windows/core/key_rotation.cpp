// The preshared key's rotation, one step per tick. Connected, a settled swap forgets the old
// key and a due change asks the service for the next key and confirms it; not connected, the
// two keys are tried in turn, one swap per bring-up attempt older than 30 seconds.

#include "engine/mobile/profile_keys.h"
#include "windows/core/core.h"

namespace windows::core {

namespace {
constexpr base::Duration AskEvery = base::hours(6);
constexpr base::Duration SwapAfter = base::seconds(30);
}  // namespace

void Core::keys(base::Time now) {
  if (!prof_) return;
  if (!connected()) {
    if (h_.Link->Exists() && engine::mobile::HasOtherKey(raw_) && now - lastTry_ > SwapAfter) {
      std::string swapped = engine::mobile::SwapKeys(raw_, now.Unix());
      if (!swapped.empty()) useProfile(swapped, /*relink=*/true);
    }
    return;
  }
  if (std::string settled = engine::mobile::KeySettled(raw_); !settled.empty()) useProfile(settled, /*relink=*/false);
  if (!engine::mobile::KeyChangeDue(raw_, now.Unix()) || now - lastKey_ < AskEvery) return;
  lastKey_ = now;
  auto next = ask("POST", "/rotate", "", /*once=*/false);
  if (!next || !next->OK || !prof_) return;
  std::string waiting = engine::mobile::TakeNextKey(raw_, next->Body);
  if (waiting.empty() || !useProfile(waiting, /*relink=*/false)) return;
  auto done = ask("POST", "/rotate/done", "", /*once=*/false);
  if (!done || !done->OK || !prof_) return;
  std::string swapped = engine::mobile::SwapKeys(raw_, now.Unix());
  if (!swapped.empty()) useProfile(swapped, /*relink=*/true);
}

}  // namespace windows::core
