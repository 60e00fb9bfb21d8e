// Adding this PC to the company's list with an invite, and storing the profile the admin
// service gives. The device key made for an invite is kept until the enrolment succeeds, so
// trying the same invite again presents the same key.

#include "base/json.h"
#include "base/text.h"
#include "windows/core/core.h"

namespace windows::core {

namespace {

constexpr std::string_view PendingFile = "pending.sealed";
constexpr size_t MaxName = 40;

// The device key made for one invite, kept across failed tries of it.
struct Pending {
  std::string Link;
  std::string Key;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("Link", &Pending::Link), Field("Key", &Pending::Key)};
  }
};

// The admin's key of an invite's key part: URL-safe base64 turned into standard base64.
std::string pinOf(std::string_view part) {
  std::string key(part);
  for (char& c : key) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (key.size() % 4 != 0) key += '=';
  return key;
}

}  // namespace

Reply Core::enrol(std::string_view linkText, std::string_view nameText) {
  std::string link(base::TrimSpace(linkText));
  std::string name(base::TrimSpace(nameText));
  if (name.size() > MaxName) name.resize(MaxName);
  if (name.empty()) return Answer(false, "Give this PC a name first.");
  if (prof_ || profileUnreadable_) return Answer(false, "This PC is already added. Remove its profile first.");
  // The profile and the admin's key in the book go together, and the book cannot be saved now.
  if (bookLost()) return Answer(false, std::string(FleetWaitsForBook));
  std::string pin;
  if (size_t dot = link.find('.'); dot != std::string::npos) {
    pin = pinOf(std::string_view(link).substr(dot + 1));
    link.resize(dot);
  }
  if (std::string why = h_.Ask->CheckInvite(link); !why.empty()) return Answer(false, std::move(why));

  std::string key;
  if (auto text = h_.Read(PendingFile, Sealed::Yes)) {
    if (auto pending = base::json::Decode<Pending>(*text); pending && pending->Link == link) key = pending->Key;
  }
  if (key.empty()) {
    auto made = h_.Ask->NewDeviceKey();
    if (!made || made->empty()) return Answer(false, "This PC could not make its key. Nothing was saved. Try again.");
    key = std::move(*made);
    if (!h_.Write(PendingFile, base::json::Encode(Pending{link, key}), Sealed::Yes)) {
      return Answer(false, "This PC could not keep its key. Nothing was saved. Try again.");
    }
  }

  base::Result<Enrolment> started = base::Fail("not started");
  if (!Unlocked([&] { started = h_.Ask->Enrol(link, key, name); })) {
    if (started && started->Confirm) started->Confirm(/*stored=*/false);
    return Answer(false, std::string(Stopping));
  }
  if (!started) return Answer(false, started.error().What());
  auto confirm = [&](bool stored) {
    if (started->Confirm) started->Confirm(stored);
  };
  // A profile may have arrived meanwhile from another request; this one is then not taken.
  if (prof_ || profileUnreadable_) {
    confirm(/*stored=*/false);
    return Answer(false, "This PC is already added. Remove its profile first.");
  }
  if (!setProfile(started->Profile)) {
    confirm(/*stored=*/false);
    return Answer(false,
                  "The server's answer could not be read. Nothing was saved. Try again while the invite is valid.");
  }
  if (!h_.Write(ProfileFile, raw_, Sealed::Yes)) {
    raw_.clear();
    prof_.reset();
    confirm(/*stored=*/false);
    return Answer(false, "The profile could not be saved on this PC. Try again while the invite is valid.");
  }
  confirm(/*stored=*/true);
  (void)h_.Remove(PendingFile);
  forgetFleet();
  if (pin.size() == FleetPinLength) book_.fleetPin = pin;
  changed();
  return Answer(true, "This PC is added as " + prof_->Name + ". Turn the VPN on when you want to use it.");
}

void Core::forgetFleet() {
  book_.server.clear();
  book_.temp = {};
  book_.fleetPin.clear();
  book_.fleetProfile = 0;
  book_.fleetSync = {};
  book_.fleetNew = {};
  book_.dataPlan.clear();
}

// The text is read before it is written, so a text the core cannot use never replaces the
// working profile on disk.
bool Core::useProfile(std::string_view text, bool relink) {
  if (text.empty() || !ReadProfile(text)) return false;
  if (!h_.Write(ProfileFile, text, Sealed::Yes)) return false;
  if (!setProfile(text)) return false;
  if (relink && h_.Link->Exists()) {
    h_.Link->Down();
    bringInLine();
  }
  return true;
}

}  // namespace windows::core
