// The one bring-up step that ends every change: the tunnel up or down as the book wants it,
// then the whole filter plan laid again.

#include <algorithm>

#include "windows/core/core.h"
#include "windows/rampart/filter_plan.h"

namespace windows::core {

void Core::bringInLine() {
  bookMayChange();
  if (stopped_) return;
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
  if ((profileUnreadable_ || bookLost()) && book_.vpnOn && !standing) {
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
    if (!profileUnreadable_) vpnErr_.clear();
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

bool Core::connected() const {
  if (!h_.Link->Exists()) return false;
  base::Time shake = h_.Link->Status().Handshake;
  return !shake.IsZero() && now() - shake < base::seconds(180);
}

bool Core::mayEdit() const { return !profileUnreadable_ && (!prof_ || prof_->Admin || prof_->Member); }

}  // namespace windows::core
