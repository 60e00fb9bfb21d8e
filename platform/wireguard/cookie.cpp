#include "platform/wireguard/cookie.h"

#include <cstring>

#include "platform/wireguard/messages.h"

namespace platform::wireguard {
namespace {

constexpr std::string_view kLabelMac1 = "mac1----";
constexpr std::string_view kLabelCookie = "cookie--";

using base::AsView;

void writeMac(std::string& msg, size_t at, const Mac& mac) { std::memcpy(msg.data() + at, mac.data(), mac.size()); }

// The sender's address as the cookie binds it: the address bytes and the port.
std::string sourceBytes(const Endpoint& from) {
  auto bytes = from.address.Bytes();
  std::string s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  s += static_cast<char>(from.port & 0xff);
  s += static_cast<char>(from.port >> 8);
  return s;
}

size_t mac1At(std::string_view msg) { return msg.size() - 2 * kMacSize; }
size_t mac2At(std::string_view msg) { return msg.size() - kMacSize; }

}  // namespace

void CookieSender::Init(const Key& peerPublic) {
  Wipe();
  mac1Key_ = LabelHash(kLabelMac1, peerPublic);
  cookieKey_ = LabelHash(kLabelCookie, peerPublic);
}

void CookieSender::AddMacs(std::string& msg, base::Time now) {
  Mac mac1 = base::Blake2s128Keyed(AsView(mac1Key_), std::string_view(msg).substr(0, mac1At(msg)));
  writeMac(msg, mac1At(msg), mac1);
  lastMac1_ = mac1;
  haveLastMac1_ = true;
  Mac mac2{};
  if (cookieSet_ && now - *cookieSet_ < kCookieRefreshTime) {
    mac2 = base::Blake2s128Keyed(AsView(cookie_), std::string_view(msg).substr(0, mac2At(msg)));
  }
  writeMac(msg, mac2At(msg), mac2);
}

bool CookieSender::ConsumeReply(std::string_view reply, base::Time now) {
  if (!haveLastMac1_ || reply.size() != kCookieReplySize) return false;
  auto nonce = base::ToBytes<24>(reply.substr(8, 24));
  if (!nonce) return false;
  auto cookie = base::XChaCha20Poly1305Open(cookieKey_, *nonce, reply.substr(32), AsView(lastMac1_));
  if (!cookie || cookie->size() != cookie_.size()) return false;
  std::memcpy(cookie_.data(), cookie->data(), cookie_.size());
  base::SecureWipe(*cookie);
  cookieSet_ = now;
  return true;
}

void CookieSender::Wipe() {
  base::SecureWipe(mac1Key_);
  base::SecureWipe(cookieKey_);
  base::SecureWipe(cookie_);
  cookieSet_.reset();
  haveLastMac1_ = false;
}

void CookieChecker::Init(const Key& localPublic) {
  mac1Key_ = LabelHash(kLabelMac1, localPublic);
  cookieKey_ = LabelHash(kLabelCookie, localPublic);
}

bool CookieChecker::CheckMac1(std::string_view msg) const {
  if (msg.size() < 2 * kMacSize) return false;
  Mac want = base::Blake2s128Keyed(AsView(mac1Key_), msg.substr(0, mac1At(msg)));
  return base::ConstantTimeEqual(AsView(want), msg.substr(mac1At(msg), kMacSize));
}

bool CookieChecker::CheckMac2(std::string_view msg, const Endpoint& from, base::Time now) {
  if (msg.size() < 2 * kMacSize) return false;
  auto cookie = cookieFor(from, now);
  if (!cookie) return false;
  Mac want = base::Blake2s128Keyed(AsView(*cookie), msg.substr(0, mac2At(msg)));
  base::SecureWipe(*cookie);
  return base::ConstantTimeEqual(AsView(want), msg.substr(mac2At(msg), kMacSize));
}

base::Result<std::string> CookieChecker::CreateReply(std::string_view msg, uint32_t receiverIndex, const Endpoint& from,
                                                     base::Time now) {
  auto nonce = base::RandomArray<24>();
  if (!nonce) return base::Fail(nonce.error());
  auto cookie = cookieFor(from, now);
  if (!cookie) return base::Fail(cookie.error());
  std::string reply = MessageHeader(kCookieReplyType);
  AppendLe32(reply, receiverIndex);
  reply += AsView(*nonce);
  reply += base::XChaCha20Poly1305Seal(cookieKey_, *nonce, AsView(*cookie), msg.substr(mac1At(msg), kMacSize));
  base::SecureWipe(*cookie);
  return reply;
}

// A secret that cannot be renewed for want of random bytes is not used past its time.
base::Result<Mac> CookieChecker::cookieFor(const Endpoint& from, base::Time now) {
  if (!secretSet_ || now - *secretSet_ >= kCookieRefreshTime) {
    auto fresh = base::RandomArray<32>();
    if (!fresh) return base::Fail(fresh.error());
    secret_ = *fresh;
    base::SecureWipe(*fresh);
    secretSet_ = now;
  }
  return base::Blake2s128Keyed(AsView(secret_), sourceBytes(from));
}

void CookieChecker::Wipe() {
  base::SecureWipe(mac1Key_);
  base::SecureWipe(cookieKey_);
  base::SecureWipe(secret_);
  secretSet_.reset();
}

}  // namespace platform::wireguard
