// The protection, VPN and update switches, the choice of server, leaving the company list and
// the speed test. Each changes the book or the core, saves and brings things in line, and
// answers one sentence; a refusal changes nothing.

#include <array>

#include "base/json.h"
#include "engine/plan/format.h"
#include "windows/core/core.h"
#include "windows/core/notices.h"

namespace windows::core {

namespace {

constexpr std::array<std::string_view, 5> HeldKinds = {"windows", "store", "browsers", "office", "other"};
constexpr base::Duration UpdatesWindow = base::hours(UpdatesWindowHours);

std::string pick(bool on, std::string_view yes, std::string_view no) { return std::string(on ? yes : no); }

// The speed test's answer, as far as the dials need it.
struct SpeedAnswer {
  bool OK = false;
  int64_t Down = 0;
  int64_t Up = 0;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("ok", &SpeedAnswer::OK), Field("down_kbit", &SpeedAnswer::Down),
                      Field("up_kbit", &SpeedAnswer::Up)};
  }
};

// Holds (on) or lets through (off) one kind; a kind held already keeps its first time.
void hold(rampart::Book& b, std::string_view kind, bool on, base::Time now) {
  if (on) {
    if (!b.held.contains(kind)) b.held.emplace(std::string(kind), now);
  } else if (auto it = b.held.find(kind); it != b.held.end()) {
    b.held.erase(it);
  }
}

}  // namespace

Reply Core::setBlockAll(const Request& r) {
  if (bookLost()) return blockWhileLost(r.On);
  book_.blockAll = r.On;
  return finish({}, pick(r.On, "Everything is blocked until you turn this off.", "Back to your rules."));
}

// Nothing is saved while book.json cannot be read, but shutting the PC off the network must
// still work: it holds in memory and is carried into the book once it reads again. Only what was
// switched on meanwhile can go off again; the book in use holds the rest.
Reply Core::blockWhileLost(bool on) {
  if (on) {
    book_.blockAll = true;
    blockedMeanwhile_ = true;
    bringInLine();
    return Answer(true, std::string(BlockedWhileLost));
  }
  auto inUse = rampart::ParseBook(kept_);
  if (!book_.blockAll) return Answer(true, "Back to your rules.");
  if (!inUse || inUse->blockAll) return Answer(false, notKept());
  book_.blockAll = false;
  blockedMeanwhile_ = false;
  bringInLine();
  return Answer(true, "Back to your rules.");
}

Reply Core::setKeepNet(const Request& r) {
  book_.keepNetOff = !r.On;
  return finish({}, pick(r.On, "The network connection is kept always on.",
                         "Windows' own network parts follow the System group and your own rules now."));
}

Reply Core::setLocalNet(const Request& r) {
  book_.localNet = r.On;
  return finish({}, pick(r.On,
                         "Printers and other devices on the local network can be reached while the VPN is on. "
                         "Everything else still goes through the VPN only.",
                         "With the VPN on, the local network is closed again: everything goes through the VPN only."));
}

Reply Core::setUsbScan(const Request& r) {
  book_.usbScan = r.On;
  return finish({}, pick(r.On, "Every USB stick is scanned with Microsoft Defender when it is plugged in.",
                         "USB sticks are not scanned by themselves. A notice still says when one is plugged in."));
}

Reply Core::setAtSea(const Request& r) {
  book_.atSea = r.On;
  if (r.On) book_.pausedUntil = {};
  return finish({},
                pick(r.On, "At sea mode is on. Only the At sea list may use data, and Windows updates are held back.",
                     "At sea mode is off."));
}

Reply Core::setAutoUpdate(const Request& r) {
  book_.autoUpdateOff = !r.On;
  return finish({}, pick(r.On, "Updates install by themselves at night, between midnight and 5 AM. Not at sea.",
                         "Automatic updates are off. Use Check now to update."));
}

Reply Core::firewall(bool on) {
  if (on) {
    book_.off = false;
    return finish({}, "The firewall is on. Your rules apply again.");
  }
  if (!mayEdit()) return Answer(false, std::string(AdminOnlyWords));
  if (book_.blockAll) return Answer(false, "Block everything is on. Turn that off first.");
  book_.off = true;
  std::string words = "The firewall is off. Every program may use the network until you switch it on again.";
  Reply done = finish({}, words);
  if (done.OK) notify(std::move(words));
  return done;
}

Reply Core::vpn(bool on) {
  if (on && !prof_) return Answer(false, "Add this PC with an invite from the admin first.");
  if (bookLost()) chooseStartingBook();
  bool was = book_.vpnOn;
  book_.vpnOn = on;
  if (on && !was) {
    // The kill switch stands before book.json says the VPN is on, and goes again when that
    // cannot be saved: whenever the service ends, the file says off or the switch stands.
    bringInLine();
    if (!save()) {
      undo();
      bringInLine();
      return Answer(false, notKept());
    }
  } else if (!commit()) {
    return Answer(false, notKept());
  }
  if (!on) return Answer(true, "The VPN is off.");
  if (!vpnErr_.empty()) return Answer(false, vpnErr_);
  if (!wallErr_.empty()) return Answer(false, wallErr_);
  return Answer(true, "The VPN is on. While it is on, nothing a program on this PC sends leaves outside the tunnel.");
}

Reply Core::server(const std::string& text) {
  bool known = false;
  if (prof_) {
    for (const std::string& s : prof_->Servers()) known |= s == text;
  }
  if (!known) return Answer(false, "This server is not in the profile.");
  book_.server = text;
  if (h_.Link->Exists()) h_.Link->Down();
  web_ = false;
  wayTries_ = 0;
  if (h_.Web) (void)h_.Web("");
  return finish({}, "Server changed.");
}

Reply Core::leave() {
  if (!prof_) return Answer(false, "Add this PC first.");
  if (!prof_->Admin) {
    return Answer(false,
                  "Only the admin can take this PC out of the company list. To start again from nothing, uninstall "
                  "Corvane and install it again.");
  }
  // The profile and the book's fleet state go together, and the book cannot be saved now.
  if (bookLost()) return Answer(false, std::string(FleetWaitsForBook));
  // The profile stays while its file does: a PC that still holds it would read it back at the
  // next start and be in the company list again.
  if (auto gone = h_.Remove(ProfileFile); !gone) {
    return Answer(false, "The VPN profile could not be deleted: " + gone.error().What());
  }
  raw_.clear();
  prof_.reset();
  book_.vpnOn = false;
  forgetFleet();
  return finish({}, "This PC's VPN profile was deleted. Ask the admin to remove the PC from the list too.");
}

Reply Core::speed() {
  if (!connected()) return Answer(false, "Turn the VPN on first. The speed test measures the link through the tunnel.");
  std::string address = service();
  std::string text;
  if (!Unlocked([&] { text = h_.Ask->SpeedTest(address); })) return Answer(false, std::string(Stopping));
  Reply r = Answer(true);
  if (auto got = base::json::Decode<SpeedAnswer>(text); got && got->OK) {
    r.Dials = base::List<double>{engine::plan::Dial(got->Down * 125), engine::plan::Dial(got->Up * 125)};
  }
  r.Speed = std::move(text);
  return r;
}

Reply Core::updateHold(const std::string& id, bool on) {
  base::Time now = this->now();
  if (id == "all") {
    for (std::string_view kind : HeldKinds) hold(book_, kind, on, now);
    return finish({}, pick(on, "All updates are held until you allow them, or let updates through for a few hours.",
                           "All updates are allowed again."));
  }
  if (std::find(HeldKinds.begin(), HeldKinds.end(), id) == HeldKinds.end()) {
    return Answer(false, "There is no such kind of updates.");
  }
  hold(book_, id, on, now);
  return finish(
      {}, pick(on, "Held. These updates get no network until you allow them, or let updates through for a few hours.",
               "Allowed. These updates follow your rules again."));
}

Reply Core::updatesOpen(bool on) {
  if (!on) {
    book_.updatesUntil = {};
    return finish({}, "The window is closed. What you hold is held again.");
  }
  if (book_.held.empty()) return Answer(false, "No updates are held, so there is nothing to let through.");
  base::Time now = this->now();
  book_.updatesUntil = now + UpdatesWindow;
  return finish({}, "Updates are let through until " + untilWords(now, book_.updatesUntil) +
                        ". Then what you hold is held again by itself.");
}

}  // namespace windows::core
