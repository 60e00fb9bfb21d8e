#include "base/crypto.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/system_random.h"

namespace base {
namespace crypto_test {

std::string unhex(std::string_view hex) { return HexDecode(hex).value(); }
template <size_t N>
Bytes<N> arr(std::string_view hex) {
  return ToBytes<N>(unhex(hex)).value();
}
template <size_t N>
std::string hex(const Bytes<N>& b) {
  return HexEncode(AsView(b));
}

constexpr std::string_view kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
    "it.";
constexpr std::string_view kAeadKey = "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f";
constexpr std::string_view kAeadAad = "50515253c0c1c2c3c4c5c6c7";

TEST(Crypto, ShaFips180) {
  const std::string abc = "abc";
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(hex(Sha1(abc)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(Sha1(two)), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(hex(Sha256(abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(Sha256(two)), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Crypto, HmacRfc2202And4231) {
  struct Case {
    std::string key;
    std::string data;
    std::string_view sha1;
    std::string_view sha256;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(HmacSha1(c.key, c.data)), c.sha1) << c.data;
    EXPECT_EQ(hex(HmacSha256(c.key, c.data)), c.sha256) << c.data;
  }
  // Keys longer than a block are hashed first.
  std::string_view longData = "Test Using Larger Than Block-Size Key - Hash Key First";
  EXPECT_EQ(hex(HmacSha1(std::string(80, '\xaa'), longData)), "aa4ae5e15272d00e95705637ce8a3b55ed402112");
  EXPECT_EQ(hex(HmacSha256(std::string(131, '\xaa'), longData)),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Crypto, Pbkdf2Rfc7914) {
  EXPECT_EQ(HexEncode(Pbkdf2HmacSha256("passwd", "salt", 1, 64).value()),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(HexEncode(Pbkdf2HmacSha256("Password", "NaCl", 80000, 64).value()),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
  EXPECT_EQ(Pbkdf2HmacSha256("passwd", "salt", 1, 20).value(), unhex("55ac046e56e3089fec1691c22544b605f9418521"));
  // An empty password or salt is still derived, not refused (answers from Python's hashlib).
  EXPECT_EQ(HexEncode(Pbkdf2HmacSha256("", "salt", 2, 32).value()),
            "62384466264daadc4144018c6bd864648272b34da8980d31521ffcce92ae003b");
  EXPECT_EQ(HexEncode(Pbkdf2HmacSha256("password", "", 2, 32).value()),
            "8bc2f9167a81cdcfad1235cd9047f1136271c1f978fcfcb35e22dbeafa4634f6");
  EXPECT_FALSE(Pbkdf2HmacSha256("p", "s", 0, 32).has_value());
  EXPECT_FALSE(Pbkdf2HmacSha256("p", "s", 1, 0).has_value());
}

TEST(Crypto, Ed25519Rfc8032) {
  struct Case {
    std::string_view secret, publicKey, message, signature;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "4655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
       "eb00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    auto secret = arr<32>(c.secret);
    auto pub = arr<32>(c.publicKey);
    std::string message = unhex(c.message);
    EXPECT_EQ(Ed25519PublicFromPrivate(secret).value(), pub);
    EXPECT_EQ(hex(Ed25519Sign(secret, message).value()), c.signature);
    std::string sig = unhex(c.signature);
    EXPECT_TRUE(Ed25519Verify(pub, message, sig));
    EXPECT_FALSE(Ed25519Verify(pub, message + "x", sig));
    std::string flipped = sig;
    flipped[10] ^= 1;
    EXPECT_FALSE(Ed25519Verify(pub, message, flipped));
    EXPECT_FALSE(Ed25519Verify(pub, message, sig.substr(0, 63)));
  }
}

TEST(Crypto, Ed25519GeneratedKeysSignAndVerify) {
  auto a = Ed25519Generate().value();
  auto b = Ed25519Generate().value();
  EXPECT_NE(a.privateKey, b.privateKey);
  auto sig = Ed25519Sign(a.privateKey, "update manifest").value();
  EXPECT_TRUE(Ed25519Verify(a.publicKey, "update manifest", AsView(sig)));
  EXPECT_FALSE(Ed25519Verify(b.publicKey, "update manifest", AsView(sig)));
}

TEST(Crypto, X25519Rfc7748) {
  EXPECT_EQ(hex(X25519SharedSecret(arr<32>("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                                   arr<32>("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))
                    .value()),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

  auto alice = arr<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto bob = arr<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  auto alicePub = X25519PublicFromPrivate(alice);
  auto bobPub = X25519PublicFromPrivate(bob);
  EXPECT_EQ(hex(alicePub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex(bobPub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  const std::string_view shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(hex(X25519SharedSecret(alice, bobPub).value()), shared);
  EXPECT_EQ(hex(X25519SharedSecret(bob, alicePub).value()), shared);
}

TEST(Crypto, X25519ClampsAndRefusesLowOrderPoints) {
  X25519Key key;
  key.fill(0xff);
  X25519Key clamped = key;
  X25519Clamp(clamped);
  EXPECT_EQ(clamped[0], 0xf8);
  EXPECT_EQ(clamped[31], 0x7f);
  // Clamping is part of the function, so the unclamped key gives the same public key.
  EXPECT_EQ(X25519PublicFromPrivate(key), X25519PublicFromPrivate(clamped));
  auto generated = X25519GeneratePrivate().value();
  EXPECT_EQ(generated[0] & 7, 0);
  EXPECT_EQ(generated[31] & 0xc0, 0x40);

  X25519Key zero{};
  X25519Key one{};
  one[0] = 1;
  EXPECT_FALSE(X25519SharedSecret(generated, zero).has_value());
  EXPECT_FALSE(X25519SharedSecret(generated, one).has_value());
}

TEST(Crypto, ChaCha20Poly1305Rfc8439) {
  auto key = arr<32>(kAeadKey);
  auto nonce = arr<12>("070000004041424344454647");
  std::string aad = unhex(kAeadAad);
  const std::string want =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b"
      "2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec6"
      "4b61161ae10b594f09e26a7e902ecbd0600691";
  std::string sealed = ChaCha20Poly1305Seal(key, nonce, kSunscreen, aad);
  EXPECT_EQ(HexEncode(sealed), want);
  EXPECT_EQ(ChaCha20Poly1305Open(key, nonce, sealed, aad).value(), kSunscreen);

  std::string appended = "hdr";
  ChaCha20Poly1305SealTo(appended, key, nonce, kSunscreen, aad);
  EXPECT_EQ(appended, "hdr" + sealed);

  struct Case {
    std::string_view name;
    std::string sealed;
    std::string aad;
  } tampered[] = {
      {"body bit",
       [&] {
         auto s = sealed;
         s[0] ^= 1;
         return s;
       }(),
       aad},
      {"tag bit",
       [&] {
         auto s = sealed;
         s.back() ^= 0x80;
         return s;
       }(),
       aad},
      {"aad", sealed, aad + "x"},
      {"truncated", sealed.substr(0, sealed.size() - 1), aad},
      {"shorter than a tag", sealed.substr(0, 15), aad},
  };
  for (const auto& t : tampered) EXPECT_FALSE(ChaCha20Poly1305Open(key, nonce, t.sealed, t.aad).has_value()) << t.name;

  // An empty message still carries a tag that must verify.
  std::string empty = ChaCha20Poly1305Seal(key, nonce, "");
  EXPECT_EQ(empty.size(), kAeadTagSize);
  EXPECT_EQ(ChaCha20Poly1305Open(key, nonce, empty).value(), "");
  empty[3] ^= 1;
  EXPECT_FALSE(ChaCha20Poly1305Open(key, nonce, empty).has_value());
}

TEST(Crypto, XChaCha20Poly1305Draft) {
  EXPECT_EQ(hex(HChaCha20(arr<32>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
                          arr<16>("000000090000004a0000000031415927"))),
            "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");

  auto key = arr<32>(kAeadKey);
  auto nonce = arr<24>("404142434445464748494a4b4c4d4e4f5051525354555657");
  std::string aad = unhex(kAeadAad);
  const std::string want =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c2"
      "16cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b"
      "13b52ec0875924c1c7987947deafd8780acf49";
  std::string sealed = XChaCha20Poly1305Seal(key, nonce, kSunscreen, aad);
  EXPECT_EQ(HexEncode(sealed), want);
  EXPECT_EQ(XChaCha20Poly1305Open(key, nonce, sealed, aad).value(), kSunscreen);
  auto otherNonce = nonce;
  otherNonce[20] ^= 1;
  EXPECT_FALSE(XChaCha20Poly1305Open(key, otherNonce, sealed, aad).has_value());
}

TEST(Crypto, Blake2sRfc7693AndKeyed) {
  EXPECT_EQ(hex(Blake2s256("abc")), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  std::string key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // The reference implementation's keyed answers (blake2s-kat.txt).
  EXPECT_EQ(hex(Blake2s256Keyed(key, "")), "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49");
  std::string counting;
  for (int i = 0; i < 255; ++i) counting += static_cast<char>(i);
  EXPECT_EQ(hex(Blake2s256Keyed(key, counting)), "3fb735061abc519dfe979e54c1ee5bfad0a9d858b3315bad34bde999efd724dd");
  // A 16-byte output is a different hash (the length is in the parameter block), not a truncation.
  auto short16 = Blake2s128Keyed(key, "abc");
  EXPECT_EQ(hex(short16), "61ba5f165c194692e09d12520cc4c74a");
  EXPECT_NE(hex(short16), hex(Blake2s256Keyed(key, "abc")).substr(0, 32));
  EXPECT_NE(hex(Blake2s128Keyed(key.substr(0, 16), "abc")), hex(short16));
}

TEST(Crypto, HmacBlake2s) {
  // HMAC (RFC 2104) over BLAKE2s-256 with its 64-byte block; answers from an independent implementation.
  EXPECT_EQ(hex(HmacBlake2s("key", "The quick brown fox jumps over the lazy dog")),
            "f93215bb90d4af4c3061cd932fb169fb8bb8a91d0b4022baea1271e1323cd9a0");
  EXPECT_EQ(hex(HmacBlake2s("", "")), "eaf4bb25938f4d20e72656bbbc7a9bf63c0c18537333c35bdb67db1402661acd");
}

TEST(Crypto, FailingRandomSourceGivesErrorsNotBytes) {
  {
    ScopedRandomSource failing([](uint8_t*, size_t) { return false; });
    uint8_t out[8];
    EXPECT_FALSE(RandomBytes(out, sizeof out));
    auto bytes = RandomBytes(16);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().What(), "random: the system's random source failed");
    EXPECT_FALSE(RandomArray<4>());
    EXPECT_FALSE(Ed25519Generate());
    EXPECT_FALSE(X25519GeneratePrivate());
    EXPECT_TRUE(RandomBytes(0));  // nothing asked, nothing to fail
  }
  // The system's generator is back once the stand-in is gone.
  EXPECT_TRUE(RandomBytes(16));
}

TEST(Crypto, RandomCompareWipe) {
  EXPECT_EQ(RandomBytes(0).value(), "");
  EXPECT_NE(RandomBytes(32).value(), RandomBytes(32).value());
  EXPECT_NE(RandomArray<16>().value(), RandomArray<16>().value());

  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {{"", "", true}, {"secret", "secret", true}, {"secret", "secreT", false}, {"secret", "secret!", false}};
  for (const auto& c : cases) EXPECT_EQ(ConstantTimeEqual(c.a, c.b), c.equal) << c.a << " " << c.b;

  std::string s = "hunter2";
  SecureWipe(s);
  EXPECT_TRUE(s.empty());
  Key32 k;
  k.fill(0xaa);
  SecureWipe(k);
  EXPECT_EQ(k, Key32{});
}

TEST(Crypto, ToBytesChecksLength) {
  EXPECT_TRUE(ToBytes<4>("abcd").has_value());
  EXPECT_FALSE(ToBytes<4>("abc").has_value());
  EXPECT_FALSE(ToBytes<4>("abcde").has_value());
  EXPECT_EQ(AsString(ToBytes<3>("xyz").value()), "xyz");
}

}  // namespace crypto_test
}  // namespace base
