// The one bring-up step that ends every change: the tunnel up or down as the book wants it,
// then the whole filter plan laid again. Also the addresses it is built from.

#include <algorithm>

#include "base/address.h"
#include "windows/core/core.h"
#include "windows/rampart/filter_plan.h"

namespace windows::core {

namespace {

constexpr uint16_t ServicePort = 8443;

std::optional<rampart::Prefix> hostPrefix(const base::Address& a) { return rampart::ParsePrefix(a.ToString()); }

}  // namespace

base::Result<> Core::save() {
  if (closed_) return base::Fail("the core stopped");
  // Until book.json is read again, or the user starts again, nothing may take its place.
  if (bookLost()) {
    unsaved_ = true;
    return base::Fail("book.json cannot be read");
  }
  if (!keepDamagedBook()) {
    unsaved_ = true;
    return base::Fail("the damaged book.json is not kept aside yet");
  }
  std::string text = book_.JSON();
  // The file a save replaces becomes the kept copy only while it holds a book that reads: a
  // damaged one never takes the place of the copy.
  auto written = bookFileGood_ ? h_.WriteKeeping(BookFile, text, KeptBookFile) : h_.Write(BookFile, text, Sealed::No);
  if (!written) {
    unsaved_ = true;
    // The answer only says Not saved; the write's own error is recorded for whoever looks into it.
    (void)trouble(Trouble::Save, written.error());
    return std::unexpected(written.error());
  }
  untroubled(Trouble::Save);
  bookFileGood_ = true;
  kept_ = std::move(text);
  unsaved_ = false;
  return {};
}

bool Core::changed() {
  bool kept = save().has_value();
  fix();
  return kept;
}

bool Core::commit() {
  bool kept = save().has_value();
  if (!kept) undo();
  fix();
  return kept;
}

// Back to the book that book.json holds. Block everything stays on when it was on: a PC shut
// off the network in a hurry stays shut, saved or not.
void Core::undo() {
  auto kept = rampart::ParseBook(kept_);
  if (!kept) return;
  bool blocked = book_.blockAll;
  book_ = std::move(*kept);
  book_.systemVolume = systemVolume();
  book_.blockAll = book_.blockAll || blocked;
}

void Core::fix() {
  if (closed_) return;
  bool wanted = book_.vpnOn && prof_ && !book_.blockAll;
  bringTunnel(wanted);
  quiet();
  updatePolicy();
  rampart::PlanEnv e = env();
  std::vector<rampart::Filter> plan = rampart::Plan(book_, now(), e);
  // Without its profile the PC cannot know the server, so the plan holds no kill switch; what
  // an earlier run laid to stand stays closed until the VPN is switched off. So too while the
  // book cannot be read and the stand-in keeps the VPN on.
  bool standing = std::ranges::any_of(plan, [](const rampart::Filter& f) { return f.Hold; });
  if ((locked_ || bookLost()) && book_.vpnOn && !standing) {
    for (rampart::Filter& f : rampart::StandingWithoutServer(book_, e)) plan.push_back(std::move(f));
  }
  wallTry_ = now();
  auto laid = h_.Wall->Apply(plan);
  if (laid) {
    wallErr_.clear();
    untroubled(Trouble::Firewall);
  } else {
    wallErr_ = trouble(Trouble::Firewall, laid.error());
  }
  names();
}

void Core::bringTunnel(bool wanted) {
  bool exists = h_.Link->Exists();
  if (!wanted) {
    // A profile that could not be read keeps its sentence: it is why there is no tunnel.
    if (!locked_) vpnErr_.clear();
    if (!exists) return;
    h_.Link->Down();
    web_ = false;
    wayTries_ = 0;
    if (h_.Web) (void)h_.Web("");
    return;
  }
  if (exists) return;

  engine::tunnel::Config config = *prof_;
  config.Endpoint = chosen();
  lastTry_ = wayFrom_ = now();
  if (h_.Web) {
    std::string relay = webServer();
    if (web_ && !relay.empty()) {
      if (auto local = h_.Web(relay)) {
        config.Endpoint = *local;
      } else {
        web_ = false;
      }
    } else {
      web_ = false;
      (void)h_.Web("");
    }
  }
  auto up = h_.Link->Up(config);
  if (up) {
    vpnErr_.clear();
    untroubled(Trouble::Vpn);
  } else {
    vpnErr_ = trouble(Trouble::Vpn, up.error());
  }
}

std::string Core::chosen() const { return prof_ ? prof_->Chosen(book_.server) : std::string(); }

std::string Core::service() const {
  if (prof_ && !prof_->DNS.empty()) {
    if (auto a = base::ParseAddress(prof_->DNS.front())) return base::AddrPort{*a, ServicePort}.ToString();
  }
  return std::string(DefaultService);
}

std::string Core::webServer() const {
  if (!prof_ || prof_->WebPort < 1 || prof_->WebPort > 65535) return {};
  auto server = base::ParseAddrPort(chosen());
  if (!server) return {};
  return base::AddrPort{server->address, static_cast<uint16_t>(prof_->WebPort)}.ToString();
}

bool Core::connected() const {
  if (!h_.Link->Exists()) return false;
  base::Time shake = h_.Link->Status().Handshake;
  return !shake.IsZero() && now() - shake < base::seconds(180);
}

rampart::PlanEnv Core::env() const {
  rampart::PlanEnv e;
  e.Self = h_.Self;
  e.Svchost = h_.Svchost;
  e.Updaters = h_.Updaters;
  e.UpdaterKinds = h_.UpdaterKinds;
  if (auto server = base::ParseAddrPort(chosen())) {
    e.Server.Address = hostPrefix(server->address);
    e.Server.Port = server->port;
  }
  if (h_.Web && !webServer().empty()) e.WebPort = static_cast<uint16_t>(prof_->WebPort);
  e.LinkUp = h_.Link->Exists();
  if (prof_) {
    for (const std::string& a : prof_->Addresses) {
      if (auto p = rampart::ParsePrefix(a)) e.Addresses.push_back(*p);
    }
  }
  return e;
}

bool Core::mayEdit() const { return !locked_ && (!prof_ || prof_->Admin || prof_->Member); }

}  // namespace windows::core
