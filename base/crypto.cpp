#include "base/crypto.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/crypto_init.h"
#include "base/system_random.h"

namespace base {
namespace {

// Calls that can only fail when memory runs out or the library is broken end the process:
// carrying on with an unset digest or key would be worse.
void check(gcry_error_t err, const char* what) {
  if (err != 0) {
    std::fprintf(stderr, "crypto: %s failed: %s\n", what, gcry_strerror(err));
    std::abort();
  }
}

template <size_t N>
Bytes<N> digest(int algo, std::string_view data) {
  CryptoReady();
  Bytes<N> out;
  gcry_md_hash_buffer(algo, out.data(), data.data(), data.size());
  return out;
}

// One MAC (HMAC or keyed BLAKE2s) over data; the key length is checked by the library.
template <size_t N>
Bytes<N> mac(int algo, std::string_view key, std::string_view data) {
  CryptoReady();
  gcry_mac_hd_t h = nullptr;
  check(gcry_mac_open(&h, algo, 0, nullptr), "mac open");
  // A zero-length key is still a key: give the library a valid pointer for it.
  static const char kEmpty = 0;
  check(gcry_mac_setkey(h, key.empty() ? &kEmpty : key.data(), key.size()), "mac key");
  check(gcry_mac_write(h, data.data(), data.size()), "mac write");
  Bytes<N> out;
  size_t len = N;
  check(gcry_mac_read(h, out.data(), &len), "mac read");
  gcry_mac_close(h);
  if (len != N) check(GPG_ERR_INV_LENGTH, "mac length");
  return out;
}

template <size_t N>
Bytes<N> blake2sKeyed(int algo, std::string_view key, std::string_view data) {
  // The keyed form needs a key of 1..32 bytes; outside that it is a caller's mistake.
  if (key.empty() || key.size() > 32) {
    std::fprintf(stderr, "crypto: blake2s key length out of range\n");
    std::abort();
  }
  CryptoReady();
  gcry_md_hd_t h = nullptr;
  check(gcry_md_open(&h, algo, 0), "blake2s open");
  check(gcry_md_setkey(h, key.data(), key.size()), "blake2s key");
  gcry_md_write(h, data.data(), data.size());
  Bytes<N> out;
  std::memcpy(out.data(), gcry_md_read(h, algo), N);
  gcry_md_close(h);
  return out;
}

// S-expressions own their memory; this frees them on every path.
struct Sexp {
  gcry_sexp_t s = nullptr;
  Sexp() = default;
  Sexp(const Sexp&) = delete;
  Sexp& operator=(const Sexp&) = delete;
  ~Sexp() { gcry_sexp_release(s); }
};

// The 32-byte value of one named field of an S-expression, such as the signature's r.
bool field32(gcry_sexp_t from, const char* name, uint8_t* out) {
  gcry_sexp_t part = gcry_sexp_find_token(from, name, 0);
  if (part == nullptr) return false;
  size_t len = 0;
  const char* data = gcry_sexp_nth_data(part, 1, &len);
  bool ok = data != nullptr && len == 32;
  if (ok) std::memcpy(out, data, 32);
  gcry_sexp_release(part);
  return ok;
}

Result<> ed25519PrivateKey(Sexp& key, const Ed25519PrivateKey& privateKey) {
  if (gcry_sexp_build(&key.s, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(d%b)))",
                      static_cast<int>(privateKey.size()), privateKey.data()) != 0) {
    return Fail("ed25519: bad private key");
  }
  return {};
}

// The library's X25519 (RFC 7748) clamps the scalar and decodes the point itself.
Result<X25519Key> x25519(const X25519Key& scalar, const X25519Key& point) {
  CryptoReady();
  X25519Key out;
  if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, out.data(), scalar.data(), point.data()) != 0) {
    return Fail("x25519: bad key");
  }
  return out;
}

// Runs the AEAD one way or the other over out in place; returns false when the tag does
// not verify.
bool chachaPoly(bool seal, const AeadKey& key, const AeadNonce& nonce, std::string_view aad, uint8_t* data, size_t size,
                uint8_t* tag) {
  // A handle per message, closed (and so wiped) at once. (A handle kept per thread would save
  // an allocation, but mingw's thread-local storage can be freed before a thread-local's
  // destructor runs, which then closes a dead handle.)
  CryptoReady();
  gcry_cipher_hd_t h = nullptr;
  check(gcry_cipher_open(&h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0), "cipher open");
  check(gcry_cipher_setkey(h, key.data(), key.size()), "cipher key");
  check(gcry_cipher_setiv(h, nonce.data(), nonce.size()), "cipher nonce");
  if (!aad.empty()) check(gcry_cipher_authenticate(h, aad.data(), aad.size()), "aad");
  bool ok = true;
  if (seal) {
    if (size > 0) check(gcry_cipher_encrypt(h, data, size, nullptr, 0), "seal");
    check(gcry_cipher_gettag(h, tag, kAeadTagSize), "get tag");
  } else {
    if (size > 0) check(gcry_cipher_decrypt(h, data, size, nullptr, 0), "open");
    ok = gcry_cipher_checktag(h, tag, kAeadTagSize) == 0;
  }
  gcry_cipher_close(h);
  return ok;
}

uint32_t rotl(uint32_t v, int n) { return v << n | v >> (32 - n); }

void quarterRound(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 7);
}

uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

// The subkey and the 12-byte nonce for the ChaCha20-Poly1305 call under an XChaCha nonce.
struct XSubkey {
  AeadKey key;
  AeadNonce nonce{};
  ~XSubkey() { SecureWipe(key); }
};

XSubkey xSubkey(const AeadKey& key, const XAeadNonce& nonce) {
  Bytes<16> head;
  std::memcpy(head.data(), nonce.data(), 16);
  XSubkey sub{HChaCha20(key, head)};
  std::memcpy(sub.nonce.data() + 4, nonce.data() + 16, 8);
  return sub;
}

}  // namespace

Bytes<20> Sha1(std::string_view data) { return digest<20>(GCRY_MD_SHA1, data); }
Bytes<32> Sha256(std::string_view data) { return digest<32>(GCRY_MD_SHA256, data); }
Bytes<20> HmacSha1(std::string_view key, std::string_view data) { return mac<20>(GCRY_MAC_HMAC_SHA1, key, data); }
Bytes<32> HmacSha256(std::string_view key, std::string_view data) { return mac<32>(GCRY_MAC_HMAC_SHA256, key, data); }

Result<std::string> Pbkdf2HmacSha256(std::string_view password, std::string_view salt, uint32_t iterations,
                                     size_t length) {
  if (iterations == 0) return Fail("pbkdf2: iterations must be positive");
  if (length == 0 || length > (1u << 20)) return Fail("pbkdf2: output length out of range");
  if (iterations > 0x7fffffff) return Fail("pbkdf2: too many iterations");
  // RFC 8018 section 5.2 written out over the library's HMAC: the library's own PBKDF2
  // refuses an empty password or salt, which the standard allows.
  CryptoReady();
  gcry_mac_hd_t h = nullptr;
  check(gcry_mac_open(&h, GCRY_MAC_HMAC_SHA256, 0, nullptr), "pbkdf2 open");
  static const char kEmpty = 0;
  check(gcry_mac_setkey(h, password.empty() ? &kEmpty : password.data(), password.size()), "pbkdf2 key");
  std::string out(length, '\0');
  Bytes<32> u, t;
  for (uint32_t block = 1; (block - 1) * u.size() < length; ++block) {
    uint8_t index[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block)};
    check(gcry_mac_reset(h), "pbkdf2 reset");
    if (!salt.empty()) check(gcry_mac_write(h, salt.data(), salt.size()), "pbkdf2 write");
    check(gcry_mac_write(h, index, sizeof index), "pbkdf2 write");
    size_t len = u.size();
    check(gcry_mac_read(h, u.data(), &len), "pbkdf2 read");
    t = u;
    for (uint32_t i = 1; i < iterations; ++i) {
      check(gcry_mac_reset(h), "pbkdf2 reset");
      check(gcry_mac_write(h, u.data(), u.size()), "pbkdf2 write");
      len = u.size();
      check(gcry_mac_read(h, u.data(), &len), "pbkdf2 read");
      for (size_t j = 0; j < t.size(); ++j) t[j] ^= u[j];
    }
    size_t at = (block - 1) * t.size();
    std::memcpy(out.data() + at, t.data(), std::min(t.size(), length - at));
  }
  gcry_mac_close(h);
  SecureWipe(u);
  SecureWipe(t);
  return out;
}

Result<Ed25519KeyPair> Ed25519Generate() {
  Ed25519KeyPair pair;
  if (auto ok = RandomBytes(pair.privateKey.data(), pair.privateKey.size()); !ok) return Fail(ok.error());
  auto pub = Ed25519PublicFromPrivate(pair.privateKey);
  if (!pub) check(GPG_ERR_GENERAL, "ed25519 key generation");
  pair.publicKey = *pub;
  return pair;
}

Result<Ed25519PublicKey> Ed25519PublicFromPrivate(const Ed25519PrivateKey& privateKey) {
  CryptoReady();
  Sexp key;
  if (auto ok = ed25519PrivateKey(key, privateKey); !ok) return Fail(ok.error());
  // The context derives the public point from the seed and hands it over in its 32-byte form.
  gcry_ctx_t ctx = nullptr;
  if (gcry_mpi_ec_new(&ctx, key.s, nullptr) != 0) return Fail("ed25519: bad private key");
  gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
  gcry_ctx_release(ctx);
  unsigned int bits = 0;
  const void* raw = q ? gcry_mpi_get_opaque(q, &bits) : nullptr;
  if (raw == nullptr || bits != 256) {
    gcry_mpi_release(q);
    return Fail("ed25519: bad private key");
  }
  Ed25519PublicKey out;
  std::memcpy(out.data(), raw, out.size());
  gcry_mpi_release(q);
  return out;
}

Result<Ed25519Signature> Ed25519Sign(const Ed25519PrivateKey& privateKey, std::string_view message) {
  CryptoReady();
  Sexp key, data, sig;
  if (auto ok = ed25519PrivateKey(key, privateKey); !ok) return Fail(ok.error());
  if (gcry_sexp_build(&data.s, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                      static_cast<int>(message.size()), message.data()) != 0 ||
      gcry_pk_sign(&sig.s, data.s, key.s) != 0) {
    return Fail("ed25519: sign failed");
  }
  Ed25519Signature out;
  if (!field32(sig.s, "r", out.data()) || !field32(sig.s, "s", out.data() + 32)) {
    return Fail("ed25519: sign failed");
  }
  return out;
}

bool Ed25519Verify(const Ed25519PublicKey& publicKey, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  CryptoReady();
  Sexp key, data, sig;
  return gcry_sexp_build(&key.s, nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q%b)))",
                         static_cast<int>(publicKey.size()), publicKey.data()) == 0 &&
         gcry_sexp_build(&data.s, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                         static_cast<int>(message.size()), message.data()) == 0 &&
         gcry_sexp_build(&sig.s, nullptr, "(sig-val(eddsa(r%b)(s%b)))", 32, signature.data(), 32,
                         signature.data() + 32) == 0 &&
         gcry_pk_verify(sig.s, data.s, key.s) == 0;
}

void X25519Clamp(X25519Key& privateKey) {
  privateKey[0] &= 248;
  privateKey[31] &= 127;
  privateKey[31] |= 64;
}

Result<X25519Key> X25519GeneratePrivate() {
  auto key = RandomArray<32>();
  if (!key) return key;
  X25519Clamp(*key);
  return key;
}

X25519Key X25519PublicFromPrivate(const X25519Key& privateKey) {
  X25519Key base{9};
  auto pub = x25519(privateKey, base);
  if (!pub) check(GPG_ERR_GENERAL, "x25519 public key");
  return *pub;
}

Result<X25519Key> X25519SharedSecret(const X25519Key& privateKey, const X25519Key& peerPublic) {
  auto out = x25519(privateKey, peerPublic);
  if (!out) return out;
  // A low-order peer point gives all zeros; RFC 7748 section 6.1 asks to refuse it.
  uint8_t any = 0;
  for (uint8_t b : *out) any |= b;
  if (any == 0) return Fail("x25519: low-order public key");
  return out;
}

std::string ChaCha20Poly1305Seal(const AeadKey& key, const AeadNonce& nonce, std::string_view plaintext,
                                 std::string_view aad) {
  std::string out;
  ChaCha20Poly1305SealTo(out, key, nonce, plaintext, aad);
  return out;
}

void ChaCha20Poly1305SealTo(std::string& out, const AeadKey& key, const AeadNonce& nonce, std::string_view plaintext,
                            std::string_view aad) {
  size_t at = out.size();
  out.resize(at + plaintext.size() + kAeadTagSize);
  auto* p = reinterpret_cast<uint8_t*>(out.data() + at);
  if (!plaintext.empty()) std::memcpy(p, plaintext.data(), plaintext.size());
  chachaPoly(true, key, nonce, aad, p, plaintext.size(), p + plaintext.size());
}

Result<std::string> ChaCha20Poly1305Open(const AeadKey& key, const AeadNonce& nonce, std::string_view sealed,
                                         std::string_view aad) {
  if (sealed.size() < kAeadTagSize) return Fail("aead: message too short");
  std::string out(sealed.substr(0, sealed.size() - kAeadTagSize));
  Bytes<kAeadTagSize> tag;
  std::memcpy(tag.data(), sealed.data() + out.size(), tag.size());
  if (!chachaPoly(false, key, nonce, aad, reinterpret_cast<uint8_t*>(out.data()), out.size(), tag.data())) {
    SecureWipe(out);
    return Fail("aead: authentication failed");
  }
  return out;
}

Key32 HChaCha20(const Key32& key, const Bytes<16>& nonce) {
  uint32_t x[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) x[4 + i] = load32(key.data() + 4 * i);
  for (int i = 0; i < 4; ++i) x[12 + i] = load32(nonce.data() + 4 * i);
  for (int round = 0; round < 10; ++round) {
    quarterRound(x, 0, 4, 8, 12);
    quarterRound(x, 1, 5, 9, 13);
    quarterRound(x, 2, 6, 10, 14);
    quarterRound(x, 3, 7, 11, 15);
    quarterRound(x, 0, 5, 10, 15);
    quarterRound(x, 1, 6, 11, 12);
    quarterRound(x, 2, 7, 8, 13);
    quarterRound(x, 3, 4, 9, 14);
  }
  Key32 out;
  for (int i = 0; i < 4; ++i) store32(out.data() + 4 * i, x[i]);
  for (int i = 0; i < 4; ++i) store32(out.data() + 16 + 4 * i, x[12 + i]);
  SecureWipe(x, sizeof x);
  return out;
}

std::string XChaCha20Poly1305Seal(const AeadKey& key, const XAeadNonce& nonce, std::string_view plaintext,
                                  std::string_view aad) {
  XSubkey sub = xSubkey(key, nonce);
  return ChaCha20Poly1305Seal(sub.key, sub.nonce, plaintext, aad);
}

Result<std::string> XChaCha20Poly1305Open(const AeadKey& key, const XAeadNonce& nonce, std::string_view sealed,
                                          std::string_view aad) {
  XSubkey sub = xSubkey(key, nonce);
  return ChaCha20Poly1305Open(sub.key, sub.nonce, sealed, aad);
}

Bytes<32> Blake2s256(std::string_view data) { return digest<32>(GCRY_MD_BLAKE2S_256, data); }
Bytes<16> Blake2s128Keyed(std::string_view key, std::string_view data) {
  return blake2sKeyed<16>(GCRY_MD_BLAKE2S_128, key, data);
}
Bytes<32> Blake2s256Keyed(std::string_view key, std::string_view data) {
  return blake2sKeyed<32>(GCRY_MD_BLAKE2S_256, key, data);
}
Bytes<32> HmacBlake2s(std::string_view key, std::string_view data) {
  return mac<32>(GCRY_MAC_HMAC_BLAKE2S_256, key, data);
}

Result<> RandomBytes(uint8_t* out, size_t size) {
  if (size == 0) return {};
  if (!SystemRandom(out, size)) return Fail("random: the system's random source failed");
  return {};
}

Result<std::string> RandomBytes(size_t size) {
  std::string out(size, '\0');
  if (auto ok = RandomBytes(reinterpret_cast<uint8_t*>(out.data()), size); !ok) return Fail(ok.error());
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at whatever the earlier ones held; the compiler cannot stop early
  // on a volatile accumulator.
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

void SecureWipe(void* data, size_t size) {
  if (size == 0) return;
  std::memset(data, 0, size);
  // The empty statement claims to read the memory, so the stores above cannot be dropped.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

void SecureWipe(std::string& s) {
  SecureWipe(s.data(), s.size());
  s.clear();
}

}  // namespace base
