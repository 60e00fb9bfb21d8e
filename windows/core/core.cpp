// Construction and shutdown. New reads the saved files in a fixed order (book, profile) and
// ends with one bring-up step; Close undoes what the core laid outside the firewall.

#include "windows/core/core.h"

#include "base/text.h"
#include "windows/rampart/program_id.h"

namespace windows::core {

Core::Held::Held(Core& c, BookUse use) : coreLock_(c.mu_), slot_(c.held_) {
  slot_ = &coreLock_;
  if (use == BookUse::Any) c.bookMayChange();
}
Core::Held::~Held() { slot_ = nullptr; }

std::unique_ptr<Core> Core::New(Host host) {
  std::unique_ptr<Core> c(new Core(std::move(host)));
  if (auto tables = engine::core::Load()) c->tables_ = std::move(*tables);
  c->loadBook();
  c->loadProfile();
  c->loadSettingsLock();
  c->loadUsage();
  c->loadCyber();
  c->loadSeen();
  if (c->profileUnreadable_) c->vpnErr_ = std::string(ProfileUnreadable);
  c->bringInLine();
  return c;
}

// A missing profile leaves the PC without one; any other failure locks the rules, since a
// PC that cannot read its profile cannot tell whether the admin manages it.
void Core::loadProfile() {
  auto text = h_.Read(ProfileFile, Sealed::Yes);
  if (!text) {
    profileUnreadable_ = !text.error().IsNotFound();
    return;
  }
  if (!setProfile(*text)) profileUnreadable_ = true;
}

bool Core::setProfile(std::string_view text) {
  std::optional<Profile> p = ReadProfile(text);
  if (!p) return false;
  raw_ = std::string(text);
  prof_ = std::move(p);
  return true;
}

// Windows lives on the volume of its svchost.exe; unknown while the path is.
std::string Core::systemVolume() const { return std::string(rampart::VolumeOf(base::AsciiLower(h_.Svchost))); }

void Core::Close() {
  std::unique_lock lk(mu_);
  if (stopped_) return;
  stopped_ = true;
  if (seenDirty_) saveSeen(now());
  if (h_.Names && !namesNow_.empty()) (void)h_.Names->Rest({});
  saveUsage(now());
  if (h_.Link->Exists()) h_.Link->Down();
  if (h_.Web) (void)h_.Web("");
}

}  // namespace windows::core
