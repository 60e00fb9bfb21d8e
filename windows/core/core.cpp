// Construction and shutdown. New reads the saved files in a fixed order (book, profile) and
// ends with one bring-up step; Close undoes what the core laid outside the firewall.

#include "windows/core/core.h"

#include "base/text.h"
#include "windows/core/notices.h"
#include "windows/rampart/program_id.h"

namespace windows::core {

Core::Held::Held(Core& c) : lock_(c.mu_), slot_(c.held_) { slot_ = &lock_; }
Core::Held::~Held() { slot_ = nullptr; }


namespace {
constexpr std::string_view ProfileFile = "profile.sealed";
}  // namespace

std::unique_ptr<Core> Core::New(Host host) {
  std::unique_ptr<Core> c(new Core(std::move(host)));
  if (auto tables = engine::core::Load()) c->tables_ = std::move(*tables);
  if (auto text = c->h_.Read(BookFile, false)) {
    if (auto book = rampart::ParseBook(*text)) {
      c->book_ = std::move(*book);
      c->book_.systemVolume = c->systemVolume();
      c->kept_ = std::move(*text);
    } else {
      c->bookNote_ = std::string(rampart::UnreadableBookNote);
      c->damaged_ = std::move(*text);
      c->startBook();
    }
  } else {
    c->startBook();
  }
  c->loadProfile();
  c->loadLock();
  c->loadUsage();
  c->loadCyber();
  c->loadSeen();
  if (c->locked_) c->vpnErr_ = std::string(ProfileUnreadable);
  c->fix();
  return c;
}

// The starting book: every running program with an ID in its likely group, plus Windows
// itself, and 24 hours of learning so the internet keeps working while Corvane meets the PC.
void Core::startBook() {
  book_ = rampart::NewBook();
  book_.systemVolume = systemVolume();
  if (h_.Running) {
    for (const std::string& running : h_.Running()) {
      std::string path = base::AsciiLower(running);
      rampart::ProgramName p = rampart::IDFor(path);
      if (p.id.empty()) continue;
      // A guessed group is always one of the book's groups, so the book takes the program.
      (void)book_.Add(p.id, p.name, path, rampart::GroupGuess(path, book_.systemVolume));
    }
  }
  (void)book_.Add("win:system", "system", "system", "system");
  base::Time now = this->now();
  book_.learnUntil = now + base::hours(24);
  book_.learned = base::List<std::string>{};
  book_.welcome = true;
  notify("Corvane is on. Your internet works as before while it gets to know this PC, until " +
         untilWords(now, book_.learnUntil) + ".");
  // Unsaved, it is still the book a change that cannot be saved goes back to.
  if (!save()) kept_ = book_.JSON();
}

// A missing profile leaves the PC without one; any other failure locks the rules, since a
// PC that cannot read its profile cannot tell whether the admin manages it.
void Core::loadProfile() {
  auto text = h_.Read(ProfileFile, true);
  if (!text) {
    locked_ = !text.error().IsNotFound();
    return;
  }
  if (!setProfile(*text)) locked_ = true;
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
  if (closed_) return;
  closed_ = true;
  if (seenDirty_) saveSeen(now());
  if (h_.Names && !namesNow_.empty()) (void)h_.Names->Rest({});
  saveUsage(now());
  if (h_.Link->Exists()) h_.Link->Down();
  if (h_.Web) (void)h_.Web("");
}

}  // namespace windows::core
