#include "platform/model/protect.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/crypto.h"
#include "platform/model/state_lock.h"

namespace platform::model {
namespace {

constexpr std::string_view kMagic = "CVDP";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr const char* kInvalid = "protect: the data is invalid";

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

base::Result<std::string> readKey(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return base::Fail(base::NotFound("protect: no machine key"));
    if (errno == EACCES || errno == EPERM) return base::Fail("protect: access is denied");
    return base::Fail(std::string("protect: ") + std::strerror(errno));
  }
  std::string k(kKeySize + 1, '\0');
  ssize_t n = ::read(fd, k.data(), k.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(kKeySize)) return base::Fail("protect: the machine key is damaged");
  k.resize(kKeySize);
  return k;
}

base::Result<std::string> makeKey(const std::string& folder, const std::string& file) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::Fail(std::string("protect: ") + std::strerror(errno));
  }
  auto random = base::RandomBytes(kKeySize);
  if (!random) return base::Fail(base::Wrap("protect", random.error()));
  std::string k = std::move(*random);
  std::string tmp = file + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0400);
  if (fd < 0) return base::Fail(std::string("protect: ") + std::strerror(errno));
  bool ok = ::write(fd, k.data(), k.size()) == static_cast<ssize_t>(k.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return base::Fail("protect: cannot keep the machine key");
  }
  return k;
}

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Sets up AES-256-GCM in either direction, the blob's magic bound in as associated data.
bool begin(EVP_CIPHER_CTX* ctx, const std::string& key, std::string_view nonce, bool seal) {
  int enc = seal ? 1 : 0;
  int len = 0;
  return ctx != nullptr && EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
         EVP_CipherInit_ex(ctx, nullptr, nullptr, bytesOf(key), bytesOf(nonce), enc) == 1 &&
         EVP_CipherUpdate(ctx, nullptr, &len, bytesOf(kMagic), static_cast<int>(kMagic.size())) == 1;
}

}  // namespace

ModelProtect::ModelProtect(StandInPc pc) : pc_(std::move(pc)) {}

base::Result<std::string> ModelProtect::key(bool make) const {
  std::string file = pc_.StatePath("protect/machine.key");
  auto k = readKey(file);
  if (k || !make || !k.error().IsNotFound()) return k;
  std::string folder = pc_.StatePath("protect");
  ::mkdir(folder.c_str(), 0700);
  StateLock lock(folder + "/machine.key");
  k = readKey(file);
  if (k || !k.error().IsNotFound()) return k;
  return makeKey(folder, file);
}

base::Result<std::string> ModelProtect::Seal(std::string_view bytes) const {
  auto k = key(true);
  if (!k) return base::Fail(k.error());
  auto random = base::RandomBytes(kNonceSize);
  if (!random) return base::Fail(base::Wrap("protect", random.error()));
  std::string nonce = std::move(*random);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(kMagic);
  out += nonce;
  size_t at = out.size();
  out.resize(at + bytes.size() + kTagSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + at);
  int len = 0, fin = 0;
  bool ok = begin(ctx.get(), *k, nonce, true) &&
            EVP_EncryptUpdate(ctx.get(), dst, &len, bytesOf(bytes), static_cast<int>(bytes.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), dst + len, &fin) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, dst + bytes.size()) == 1;
  base::SecureWipe(*k);
  if (!ok) return base::Fail("protect: sealing failed");
  return out;
}

base::Result<std::string> ModelProtect::Unseal(std::string_view blob) const {
  if (blob.size() < kMagic.size() + kNonceSize + kTagSize || !blob.starts_with(kMagic)) return base::Fail(kInvalid);
  auto k = key(false);
  if (!k) return base::Fail(k.error().IsNotFound() ? base::Error(kInvalid) : k.error());
  std::string_view nonce = blob.substr(kMagic.size(), kNonceSize);
  std::string_view sealed = blob.substr(kMagic.size() + kNonceSize);
  size_t size = sealed.size() - kTagSize;
  std::string out(size, '\0');
  std::string tag(sealed.substr(size));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  bool ok = begin(ctx.get(), *k, nonce, false) &&
            EVP_DecryptUpdate(ctx.get(), dst, &len, bytesOf(sealed), static_cast<int>(size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), dst + len, &fin) == 1;
  base::SecureWipe(*k);
  if (!ok) {
    base::SecureWipe(out);
    return base::Fail(kInvalid);
  }
  return out;
}

}  // namespace platform::model
