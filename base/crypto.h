#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Fixed-size byte arrays for keys, nonces and digests, so a wrong length does not compile.
template <size_t N>
using Bytes = std::array<uint8_t, N>;
using Key32 = Bytes<32>;

// Views and copies between fixed arrays and byte strings.
template <size_t N>
std::string_view AsView(const Bytes<N>& b) {
  return {reinterpret_cast<const char*>(b.data()), N};
}
template <size_t N>
std::string AsString(const Bytes<N>& b) {
  return std::string(AsView(b));
}
// The first N bytes of data, or an error when data has another length.
template <size_t N>
Result<Bytes<N>> ToBytes(std::string_view data) {
  if (data.size() != N) return Fail("crypto: wrong length");
  Bytes<N> out;
  for (size_t i = 0; i < N; ++i) out[i] = static_cast<uint8_t>(data[i]);
  return out;
}

// SHA-1 and SHA-256 (FIPS 180-4) and their HMACs (RFC 2104).
Bytes<20> Sha1(std::string_view data);
Bytes<32> Sha256(std::string_view data);
Bytes<20> HmacSha1(std::string_view key, std::string_view data);
Bytes<32> HmacSha256(std::string_view key, std::string_view data);

// PBKDF2 with HMAC-SHA-256 (RFC 8018), `length` bytes of output.
Result<std::string> Pbkdf2HmacSha256(std::string_view password, std::string_view salt, uint32_t iterations,
                                     size_t length);

// Ed25519 (RFC 8032). A private key is the 32-byte seed.
using Ed25519PublicKey = Bytes<32>;
using Ed25519PrivateKey = Bytes<32>;
using Ed25519Signature = Bytes<64>;
struct Ed25519KeyPair {
  Ed25519PrivateKey privateKey;
  Ed25519PublicKey publicKey;
};
// Fails only when the system's random source does.
Result<Ed25519KeyPair> Ed25519Generate();
Result<Ed25519PublicKey> Ed25519PublicFromPrivate(const Ed25519PrivateKey& privateKey);
Result<Ed25519Signature> Ed25519Sign(const Ed25519PrivateKey& privateKey, std::string_view message);
// False for any signature that is not exactly 64 bytes or does not verify.
bool Ed25519Verify(const Ed25519PublicKey& publicKey, std::string_view message, std::string_view signature);

// X25519 (RFC 7748). Private keys are clamped before use, so any 32 bytes are a valid key.
using X25519Key = Bytes<32>;
void X25519Clamp(X25519Key& privateKey);
// A fresh, already clamped private key; fails only when the system's random source does.
Result<X25519Key> X25519GeneratePrivate();
X25519Key X25519PublicFromPrivate(const X25519Key& privateKey);
// Fails when the peer's key is a low-order point (the shared secret would be all zeros).
Result<X25519Key> X25519SharedSecret(const X25519Key& privateKey, const X25519Key& peerPublic);

// ChaCha20-Poly1305 (RFC 8439): the sealed form is the ciphertext followed by the 16-byte tag.
constexpr size_t kAeadTagSize = 16;
using AeadKey = Bytes<32>;
using AeadNonce = Bytes<12>;
using XAeadNonce = Bytes<24>;
std::string ChaCha20Poly1305Seal(const AeadKey& key, const AeadNonce& nonce, std::string_view plaintext,
                                 std::string_view aad = {});
// Appends the sealed form to out, so a caller can build a packet in place.
void ChaCha20Poly1305SealTo(std::string& out, const AeadKey& key, const AeadNonce& nonce, std::string_view plaintext,
                            std::string_view aad = {});
Result<std::string> ChaCha20Poly1305Open(const AeadKey& key, const AeadNonce& nonce, std::string_view sealed,
                                         std::string_view aad = {});

// HChaCha20 and XChaCha20-Poly1305 (draft-irtf-cfrg-xchacha): a 24-byte nonce, long enough to pick at random.
Key32 HChaCha20(const Key32& key, const Bytes<16>& nonce);
std::string XChaCha20Poly1305Seal(const AeadKey& key, const XAeadNonce& nonce, std::string_view plaintext,
                                  std::string_view aad = {});
Result<std::string> XChaCha20Poly1305Open(const AeadKey& key, const XAeadNonce& nonce, std::string_view sealed,
                                          std::string_view aad = {});

// BLAKE2s (RFC 7693): the 32-byte hash, the keyed form (key 1..32 bytes) with 16- or 32-byte
// output, and HMAC over BLAKE2s-256 as WireGuard's key derivation uses it.
Bytes<32> Blake2s256(std::string_view data);
Bytes<16> Blake2s128Keyed(std::string_view key, std::string_view data);
Bytes<32> Blake2s256Keyed(std::string_view key, std::string_view data);
Bytes<32> HmacBlake2s(std::string_view key, std::string_view data);

// Bytes from the operating system's secure generator. A generator that fails gives an
// error, never predictable bytes; what `out` holds then is not to be used.
Result<> RandomBytes(uint8_t* out, size_t size);
Result<std::string> RandomBytes(size_t size);
template <size_t N>
Result<Bytes<N>> RandomArray() {
  Bytes<N> out;
  if (auto ok = RandomBytes(out.data(), N); !ok) return Fail(ok.error());
  return out;
}

// Compares secrets in time that depends only on their lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Overwrites secrets in a way the compiler cannot drop.
void SecureWipe(void* data, size_t size);
void SecureWipe(std::string& s);
template <size_t N>
void SecureWipe(Bytes<N>& b) {
  SecureWipe(b.data(), N);
}

}  // namespace base
