#include "base/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace base {
namespace {

// OpenSSL calls that can only fail when memory runs out end the process: carrying on
// with an unset digest or key would be worse.
void check(int ok, const char* what) {
  if (ok != 1) {
    std::fprintf(stderr, "crypto: %s failed\n", what);
    std::abort();
  }
}

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Mac = std::unique_ptr<EVP_MAC, MacFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

template <size_t N>
Bytes<N> digest(const EVP_MD* md, std::string_view data) {
  Bytes<N> out;
  unsigned int len = 0;
  check(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr), "digest");
  return out;
}

template <size_t N>
Bytes<N> hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  Bytes<N> out;
  unsigned int len = 0;
  // HMAC() takes a null key pointer as "no key"; a zero-length key must still work.
  static const unsigned char kEmpty = 0;
  const unsigned char* k = key.empty() ? &kEmpty : u8(key);
  if (HMAC(md, k, static_cast<int>(key.size()), u8(data), data.size(), out.data(), &len) == nullptr) {
    check(0, "hmac");
  }
  return out;
}

template <size_t N>
Bytes<N> blake2sKeyed(std::string_view key, std::string_view data) {
  static_assert(N >= 1 && N <= 32);
  Mac mac(EVP_MAC_fetch(nullptr, "BLAKE2SMAC", nullptr));
  if (!mac) check(0, "blake2s mac fetch");
  MacCtx ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) check(0, "blake2s mac context");
  size_t size = N;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_END};
  Bytes<N> out;
  // The keyed form needs a key of 1..32 bytes; outside that it is a caller's mistake.
  if (key.empty() || key.size() > 32) {
    std::fprintf(stderr, "crypto: blake2s key length out of range\n");
    std::abort();
  }
  check(EVP_MAC_init(ctx.get(), u8(key), key.size(), params), "blake2s mac init");
  check(EVP_MAC_update(ctx.get(), u8(data), data.size()), "blake2s mac update");
  size_t len = 0;
  check(EVP_MAC_final(ctx.get(), out.data(), &len, N), "blake2s mac final");
  if (len != N) check(0, "blake2s mac size");
  return out;
}

Pkey rawPrivate(int type, const Bytes<32>& key) {
  return Pkey(EVP_PKEY_new_raw_private_key(type, nullptr, key.data(), key.size()));
}

Bytes<32> rawPublicOf(EVP_PKEY* key) {
  Bytes<32> out;
  size_t len = out.size();
  check(EVP_PKEY_get_raw_public_key(key, out.data(), &len), "public key");
  return out;
}

// Runs the AEAD one way or the other; returns false when the tag does not verify.
bool chachaPoly(bool seal, const AeadKey& key, const AeadNonce& nonce, std::string_view in, std::string_view aad,
                std::string_view tagIn, unsigned char* out, unsigned char* tagOut) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) check(0, "cipher context");
  check(EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, seal ? 1 : 0),
        "cipher init");
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr),
        "cipher nonce length");
  check(EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), -1), "cipher key");
  int len = 0;
  if (!aad.empty()) check(EVP_CipherUpdate(ctx.get(), nullptr, &len, u8(aad), static_cast<int>(aad.size())), "aad");
  if (!in.empty()) check(EVP_CipherUpdate(ctx.get(), out, &len, u8(in), static_cast<int>(in.size())), "cipher");
  if (!seal) {
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize),
                              const_cast<char*>(tagIn.data())),
          "set tag");
  }
  unsigned char scratch[16];
  if (EVP_CipherFinal_ex(ctx.get(), scratch, &len) != 1) {
    if (seal) check(0, "seal");
    return false;
  }
  if (seal) {
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize), tagOut), "get tag");
  }
  return true;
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

Bytes<20> Sha1(std::string_view data) { return digest<20>(EVP_sha1(), data); }
Bytes<32> Sha256(std::string_view data) { return digest<32>(EVP_sha256(), data); }
Bytes<20> HmacSha1(std::string_view key, std::string_view data) { return hmac<20>(EVP_sha1(), key, data); }
Bytes<32> HmacSha256(std::string_view key, std::string_view data) { return hmac<32>(EVP_sha256(), key, data); }

Result<std::string> Pbkdf2HmacSha256(std::string_view password, std::string_view salt, uint32_t iterations,
                                     size_t length) {
  if (iterations == 0) return Fail("pbkdf2: iterations must be positive");
  if (length == 0 || length > (1u << 20)) return Fail("pbkdf2: output length out of range");
  if (iterations > 0x7fffffff) return Fail("pbkdf2: too many iterations");
  std::string out(length, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), u8(salt), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    return Fail("pbkdf2: derivation failed");
  }
  return out;
}

Result<Ed25519KeyPair> Ed25519Generate() {
  Ed25519KeyPair pair;
  if (auto ok = RandomBytes(pair.privateKey.data(), pair.privateKey.size()); !ok) return Fail(ok.error());
  auto pub = Ed25519PublicFromPrivate(pair.privateKey);
  if (!pub) check(0, "ed25519 key generation");
  pair.publicKey = *pub;
  return pair;
}

Result<Ed25519PublicKey> Ed25519PublicFromPrivate(const Ed25519PrivateKey& privateKey) {
  Pkey key = rawPrivate(EVP_PKEY_ED25519, privateKey);
  if (!key) return Fail("ed25519: bad private key");
  return rawPublicOf(key.get());
}

Result<Ed25519Signature> Ed25519Sign(const Ed25519PrivateKey& privateKey, std::string_view message) {
  Pkey key = rawPrivate(EVP_PKEY_ED25519, privateKey);
  if (!key) return Fail("ed25519: bad private key");
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) return Fail("ed25519: out of memory");
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return Fail("ed25519: sign failed");
  Ed25519Signature sig;
  size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, u8(message), message.size()) != 1 || len != sig.size()) {
    return Fail("ed25519: sign failed");
  }
  return sig;
}

bool Ed25519Verify(const Ed25519PublicKey& publicKey, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), u8(signature), signature.size(), u8(message), message.size()) == 1;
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
  // OpenSSL clamps the scalar itself (RFC 7748 section 5).
  Pkey key = rawPrivate(EVP_PKEY_X25519, privateKey);
  if (!key) check(0, "x25519 key");
  return rawPublicOf(key.get());
}

Result<X25519Key> X25519SharedSecret(const X25519Key& privateKey, const X25519Key& peerPublic) {
  Pkey key = rawPrivate(EVP_PKEY_X25519, privateKey);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
  if (!key || !peer) return Fail("x25519: bad key");
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return Fail("x25519: bad key");
  }
  X25519Key out;
  size_t len = out.size();
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    SecureWipe(out);
    return Fail("x25519: low-order public key");
  }
  // OpenSSL already refuses an all-zero result; check anyway, as RFC 7748 section 6.1 asks.
  uint8_t any = 0;
  for (uint8_t b : out) any |= b;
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
  auto* p = reinterpret_cast<unsigned char*>(out.data() + at);
  chachaPoly(true, key, nonce, plaintext, aad, {}, p, p + plaintext.size());
}

Result<std::string> ChaCha20Poly1305Open(const AeadKey& key, const AeadNonce& nonce, std::string_view sealed,
                                         std::string_view aad) {
  if (sealed.size() < kAeadTagSize) return Fail("aead: message too short");
  std::string_view body = sealed.substr(0, sealed.size() - kAeadTagSize);
  std::string_view tag = sealed.substr(body.size());
  std::string out(body.size(), '\0');
  if (!chachaPoly(false, key, nonce, body, aad, tag, reinterpret_cast<unsigned char*>(out.data()), nullptr)) {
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

Bytes<32> Blake2s256(std::string_view data) { return digest<32>(EVP_blake2s256(), data); }
Bytes<16> Blake2s128Keyed(std::string_view key, std::string_view data) { return blake2sKeyed<16>(key, data); }
Bytes<32> Blake2s256Keyed(std::string_view key, std::string_view data) { return blake2sKeyed<32>(key, data); }
Bytes<32> HmacBlake2s(std::string_view key, std::string_view data) { return hmac<32>(EVP_blake2s256(), key, data); }

Result<> RandomBytes(uint8_t* out, size_t size) {
  // The generator takes an int count: larger requests go in pieces.
  constexpr size_t kPiece = 1u << 30;
  for (size_t done = 0; done < size;) {
    size_t n = std::min(kPiece, size - done);
    if (RAND_bytes(out + done, static_cast<int>(n)) != 1) return Fail("random: the system's random source failed");
    done += n;
  }
  return {};
}

Result<std::string> RandomBytes(size_t size) {
  std::string out(size, '\0');
  if (auto ok = RandomBytes(reinterpret_cast<uint8_t*>(out.data()), size); !ok) return Fail(ok.error());
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void SecureWipe(void* data, size_t size) {
  if (size > 0) OPENSSL_cleanse(data, size);
}

void SecureWipe(std::string& s) {
  SecureWipe(s.data(), s.size());
  s.clear();
}

}  // namespace base
