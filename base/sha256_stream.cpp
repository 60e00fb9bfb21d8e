#include "base/sha256_stream.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace base {

struct Sha256Stream::State {
  EVP_MD_CTX* ctx = nullptr;
};

// A digest that cannot start or update is a broken library: stop rather than
// hand out a wrong digest.
Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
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
