#include "platform/wireguard/noise.h"

#include "platform/wireguard/messages.h"

namespace platform::wireguard {
namespace {

constexpr std::string_view kConstruction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr std::string_view kIdentifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";

using base::AsView;

// Joins byte strings into a scratch buffer that wipes itself.
class Scratch {
 public:
  Scratch(std::string_view a, std::string_view b) : s_(a) { s_.append(b); }
  ~Scratch() { base::SecureWipe(s_); }
  std::string_view View() const { return s_; }

 private:
  std::string s_;
};

void mixHash(NoiseState& st, std::string_view data) {
  st.hash = base::Blake2s256(Scratch(AsView(st.hash), data).View());
}

// KDF_n of the whitepaper: HMAC-BLAKE2s expansion of `input` under `key`.
void kdf(const Key& key, std::string_view input, Key* t1, Key* t2 = nullptr, Key* t3 = nullptr) {
  Key t0 = base::HmacBlake2s(AsView(key), input);
  Key a = base::HmacBlake2s(AsView(t0), "\x01");
  Key b{};
  if (t2 || t3) b = base::HmacBlake2s(AsView(t0), Scratch(AsView(a), "\x02").View());
  if (t3) *t3 = base::HmacBlake2s(AsView(t0), Scratch(AsView(b), "\x03").View());
  *t1 = a;
  if (t2) *t2 = b;
  base::SecureWipe(t0);
  base::SecureWipe(a);
  base::SecureWipe(b);
}

void initialState(NoiseState& st, const Key& responderStatic) {
  st.chainKey = base::Blake2s256(kConstruction);
  st.hash = base::Blake2s256(Scratch(AsView(st.chainKey), kIdentifier).View());
  mixHash(st, AsView(responderStatic));
}

// Mixes a Diffie-Hellman result into the chaining key; a low-order peer key fails.
base::Result<void> mixDh(NoiseState& st, const Key& privateKey, const Key& publicKey, Key* key = nullptr) {
  auto dh = base::X25519SharedSecret(privateKey, publicKey);
  if (!dh) return base::Fail("wireguard: bad public key in handshake");
  if (key) {
    kdf(st.chainKey, AsView(*dh), &st.chainKey, key);
  } else {
    kdf(st.chainKey, AsView(*dh), &st.chainKey);
  }
  base::SecureWipe(*dh);
  return {};
}

void mixEphemeral(NoiseState& st, const Key& ephemeralPublic) {
  kdf(st.chainKey, AsView(ephemeralPublic), &st.chainKey);
  mixHash(st, AsView(ephemeralPublic));
}

// Seals with the zero nonce under the running hash and mixes the result into it.
void sealAndHash(NoiseState& st, Key& key, std::string_view plaintext, std::string& msg) {
  std::string sealed = base::ChaCha20Poly1305Seal(key, base::AeadNonce{}, plaintext, AsView(st.hash));
  mixHash(st, sealed);
  msg += sealed;
  base::SecureWipe(key);
}

base::Result<std::string> openAndHash(NoiseState& st, Key& key, std::string_view sealed) {
  auto opened = base::ChaCha20Poly1305Open(key, base::AeadNonce{}, sealed, AsView(st.hash));
  base::SecureWipe(key);
  if (!opened) return base::Fail("wireguard: handshake does not authenticate");
  mixHash(st, sealed);
  return opened;
}

Key keyAt(std::string_view msg, size_t at) {
  Key k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(msg[at + i]);
  return k;
}

}  // namespace

void NoiseState::Wipe() {
  base::SecureWipe(hash);
  base::SecureWipe(chainKey);
}

Key LabelHash(std::string_view label, const Key& publicKey) {
  return base::Blake2s256(Scratch(label, AsView(publicKey)).View());
}

base::Result<std::string> CreateInitiation(const LocalIdentity& local, const Key& remoteStatic,
                                           const Key& ephemeralPrivate, uint32_t localIndex, const Timestamp& timestamp,
                                           InitiatorHandshake& state) {
  NoiseState st;
  initialState(st, remoteStatic);
  Key ephemeralPublic = base::X25519PublicFromPrivate(ephemeralPrivate);
  std::string msg = MessageHeader(kInitiationType);
  AppendLe32(msg, localIndex);
  msg += AsView(ephemeralPublic);
  mixEphemeral(st, ephemeralPublic);
  Key key;
  if (auto ok = mixDh(st, ephemeralPrivate, remoteStatic, &key); !ok) return base::Fail(ok.error());
  sealAndHash(st, key, AsView(local.publicKey), msg);
  if (auto ok = mixDh(st, local.privateKey, remoteStatic, &key); !ok) return base::Fail(ok.error());
  sealAndHash(st, key, AsView(timestamp), msg);
  msg.append(2 * kMacSize, '\0');
  state.noise.hash = st.hash;
  state.noise.chainKey = st.chainKey;
  state.ephemeralPrivate = ephemeralPrivate;
  state.localIndex = localIndex;
  return msg;
}

base::Result<ReceivedInitiation> ConsumeInitiation(std::string_view msg, const LocalIdentity& local) {
  if (msg.size() != kInitiationSize || MessageType(msg) != kInitiationType) {
    return base::Fail("wireguard: malformed initiation");
  }
  ReceivedInitiation in;
  initialState(in.noise, local.publicKey);
  in.remoteIndex = ReadLe32(msg, 4);
  in.remoteEphemeral = keyAt(msg, 8);
  mixEphemeral(in.noise, in.remoteEphemeral);
  Key key;
  if (auto ok = mixDh(in.noise, local.privateKey, in.remoteEphemeral, &key); !ok) return base::Fail(ok.error());
  auto remoteStatic = openAndHash(in.noise, key, msg.substr(40, 48));
  if (!remoteStatic) return base::Fail(remoteStatic.error());
  in.remoteStatic = keyAt(*remoteStatic, 0);
  if (auto ok = mixDh(in.noise, local.privateKey, in.remoteStatic, &key); !ok) return base::Fail(ok.error());
  auto timestamp = openAndHash(in.noise, key, msg.substr(88, 28));
  if (!timestamp) return base::Fail(timestamp.error());
  for (size_t i = 0; i < in.timestamp.size(); ++i) in.timestamp[i] = static_cast<uint8_t>((*timestamp)[i]);
  return in;
}

base::Result<std::string> CreateResponse(ReceivedInitiation& initiation, const Key& ephemeralPrivate,
                                         uint32_t localIndex, const Key& presharedKey, SessionKeys& keys) {
  NoiseState& st = initiation.noise;
  Key ephemeralPublic = base::X25519PublicFromPrivate(ephemeralPrivate);
  std::string msg = MessageHeader(kResponseType);
  AppendLe32(msg, localIndex);
  AppendLe32(msg, initiation.remoteIndex);
  msg += AsView(ephemeralPublic);
  mixEphemeral(st, ephemeralPublic);
  if (auto ok = mixDh(st, ephemeralPrivate, initiation.remoteEphemeral); !ok) return base::Fail(ok.error());
  if (auto ok = mixDh(st, ephemeralPrivate, initiation.remoteStatic); !ok) return base::Fail(ok.error());
  Key tau;
  Key key;
  kdf(st.chainKey, AsView(presharedKey), &st.chainKey, &tau, &key);
  mixHash(st, AsView(tau));
  base::SecureWipe(tau);
  sealAndHash(st, key, "", msg);
  msg.append(2 * kMacSize, '\0');
  kdf(st.chainKey, "", &keys.receive, &keys.send);
  st.Wipe();
  return msg;
}

base::Result<void> ConsumeResponse(std::string_view msg, InitiatorHandshake& state, const LocalIdentity& local,
                                   const Key& presharedKey, SessionKeys& keys, uint32_t& remoteIndex) {
  if (msg.size() != kResponseSize || MessageType(msg) != kResponseType) {
    return base::Fail("wireguard: malformed response");
  }
  // Work on a copy: a forged response must not spoil the handshake that is waiting.
  NoiseState st;
  st.hash = state.noise.hash;
  st.chainKey = state.noise.chainKey;
  Key remoteEphemeral = keyAt(msg, 12);
  mixEphemeral(st, remoteEphemeral);
  if (auto ok = mixDh(st, state.ephemeralPrivate, remoteEphemeral); !ok) return base::Fail(ok.error());
  if (auto ok = mixDh(st, local.privateKey, remoteEphemeral); !ok) return base::Fail(ok.error());
  Key tau;
  Key key;
  kdf(st.chainKey, AsView(presharedKey), &st.chainKey, &tau, &key);
  mixHash(st, AsView(tau));
  base::SecureWipe(tau);
  if (auto ok = openAndHash(st, key, msg.substr(44, 16)); !ok) return base::Fail(ok.error());
  kdf(st.chainKey, "", &keys.send, &keys.receive);
  remoteIndex = ReadLe32(msg, 4);
  state.noise.Wipe();
  base::SecureWipe(state.ephemeralPrivate);
  return {};
}

}  // namespace platform::wireguard
