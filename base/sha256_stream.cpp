#include "base/sha256_stream.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace base {

struct Sha256Stream::State {
  EVP_MD_CTX* ctx = nullptr;
};

namespace {

// The algorithm looked up once: by name at every start, OpenSSL 3 searches its providers
// under a lock, which costs more than hashing a small file and serialises threads that
// hash many. Fixed once made, and kept for the life of the process.
const EVP_MD* sha256() {
  static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

// A digest that cannot start or update is a broken library: stop rather than
// hand out a wrong digest.
Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr || sha256() == nullptr || EVP_DigestInit_ex(state_->ctx, sha256(), nullptr) != 1) {
    std::abort();
  }
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(state_->ctx); }

void Sha256Stream::Update(std::string_view data) {
  if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) std::abort();
}

Bytes<32> Sha256Stream::Final() {
  Bytes<32> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx, out.data(), &len) != 1 || len != 32) std::abort();
  return out;
}

}  // namespace base
