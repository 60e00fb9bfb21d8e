#pragma once

// Enrolment of this PC with an invite link: the link carries a temporary WireGuard identity
// that reaches the admin service once, through a short-lived tunnel; through it the PC sends
// the public half of its own new key and receives its permanent VPN profile.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stop.h"
#include "base/time.h"
#include "engine/mobile/link.h"
#include "engine/tunnel/tunnel.h"

namespace engine::mobile {

// Empty when the invite can be used at `now`, else the sentence that says why not.
std::string CheckInvite(std::string_view link, base::Time now);

// A fresh device key: 32 random bytes in standard base64 with padding.
base::Result<std::string> NewDeviceKey();

// An enrolment under way: the temporary tunnel stays up until Confirm or Close.
class Enrolment {
 public:
  ~Enrolment();
  Enrolment(const Enrolment&) = delete;
  Enrolment& operator=(const Enrolment&) = delete;

  // The new profile, as the admin service wrote it, with this PC's private key in it.
  const std::string& Profile() const { return profile_; }
  // Tells the service that the profile was stored (its answer is not looked at), then closes.
  void Confirm();
  // Closes the temporary tunnel if it is still open; a second call does nothing.
  void Close();

 private:
  Enrolment() = default;
  friend base::Result<std::unique_ptr<Enrolment>> StartEnrol(std::string_view, std::string_view, std::string_view,
                                                             std::string_view, const base::Clock&, base::StopToken);

  std::unique_ptr<tunnel::Tunnel> tunnel_;
  Link link_;  // dials through tunnel_
  std::string profile_;
};

// Checks the invite, brings up its tunnel and asks the service for this PC's profile. Every
// refusal is a finished sentence, and nothing is left running behind it. A stop closes the
// tunnel under the request, which then fails at once as unreachable.
base::Result<std::unique_ptr<Enrolment>> StartEnrol(std::string_view link, std::string_view deviceKey,
                                                    std::string_view name, std::string_view kind,
                                                    const base::Clock& clock, base::StopToken stop = {});

// The time limit of the enrolment's requests: the web relay may need a while to take over.
base::Duration EnrolTimeLimit(bool webRelay);

}  // namespace engine::mobile
