// The tunnel's path: direct over UDP, or the web path through the relay when UDP does not
// get through. Called by the tick; a true answer means the link was taken down and must be
// brought up again on the path now chosen.
//
// Not connected, the paths alternate with waits that double every second switch (direct 20 s,
// web 45 s, at most four doublings). Connected and quiet on the web path, the direct path is
// tried again after a wait that starts at 10 minutes and, after each failed return, doubles up
// to 80 minutes.

#include "windows/core/core.h"

namespace windows::core {

namespace {

constexpr base::Duration FirstBackWait = base::minutes(10);
constexpr base::Duration MaxBackWait = base::minutes(80);
constexpr base::Duration ReturnGrace = base::seconds(20);
constexpr base::Duration DirectWait = base::seconds(20);
constexpr base::Duration WebWait = base::seconds(45);
constexpr int MaxDoublings = 4;
constexpr int64_t QuietBytesPerSecond = 2000;

}  // namespace

bool Core::changeWay(base::Time now) {
  if (!book_.vpnOn || !h_.Web || webServer().empty() || !h_.Link->Exists()) return false;

  if (connected()) {
    wayTries_ = 0;
    if (web_) {
      base::Duration wait = backWait_ > base::Duration(0) ? backWait_ : FirstBackWait;
      if (now - wayFrom_ >= wait && speedDown_ + speedUp_ <= QuietBytesPerSecond) {
        web_ = false;
        backTry_ = true;
        h_.Link->Down();
        return true;
      }
    } else if (backTry_) {
      backTry_ = false;
      backWait_ = base::Duration(0);
    }
    return false;
  }

  if (!web_ && backTry_ && now - wayFrom_ >= ReturnGrace) {
    backTry_ = false;
    backWait_ = std::min(std::max(backWait_, FirstBackWait) * 2, MaxBackWait);
  }
  base::Duration wait = (web_ ? WebWait : DirectWait) * (1 << std::min(wayTries_ / 2, MaxDoublings));
  if (now - wayFrom_ < wait) return false;
  web_ = !web_;
  ++wayTries_;
  h_.Link->Down();
  return true;
}

}  // namespace windows::core
