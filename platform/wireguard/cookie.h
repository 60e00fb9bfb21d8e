#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/time.h"
#include "platform/wireguard/address.h"
#include "platform/wireguard/noise.h"

namespace platform::wireguard {

using Mac = base::Bytes<16>;

// How long a cookie from a peer is good for, and how often a responder renews its secret.
inline constexpr base::Duration kCookieRefreshTime = base::seconds(120);

// The sending side of the MACs, one per peer: mac1 under the peer's public key, and mac2 under
// the last cookie the peer sent while it was busy (section 5.4.4 of the whitepaper).
class CookieSender {
 public:
  void Init(const Key& peerPublic);
  // Fills the last 32 bytes of a handshake message.
  void AddMacs(std::string& msg, base::Time now);
  // Reads a cookie reply to the last message sent; false when it does not authenticate.
  bool ConsumeReply(std::string_view reply, base::Time now);
  void Wipe();

 private:
  Key mac1Key_{};
  Key cookieKey_{};
  Mac lastMac1_{};
  bool haveLastMac1_ = false;
  Mac cookie_{};
  std::optional<base::Time> cookieSet_;
};

// The receiving side, one per device: checks mac1 always and mac2 when busy, and writes
// cookie replies that bind a cookie to the sender's address.
class CookieChecker {
 public:
  void Init(const Key& localPublic);
  bool CheckMac1(std::string_view msg) const;
  bool CheckMac2(std::string_view msg, const Endpoint& from, base::Time now);
  // A 64-byte cookie reply to `msg`, addressed to the sender's index; fails only when the
  // random source does.
  base::Result<std::string> CreateReply(std::string_view msg, uint32_t receiverIndex, const Endpoint& from,
                                        base::Time now);
  void Wipe();

 private:
  base::Result<Mac> cookieFor(const Endpoint& from, base::Time now);

  Key mac1Key_{};
  Key cookieKey_{};
  Key secret_{};
  std::optional<base::Time> secretSet_;
};

}  // namespace platform::wireguard
