#include "base/sha256_stream.h"

#include <gcrypt.h>

#include <cstdlib>
#include <cstring>

#include "base/crypto_init.h"

namespace base {

struct Sha256Stream::State {
  gcry_md_hd_t md = nullptr;
};

// A digest that cannot start is a broken library: stop rather than hand out a wrong digest.
Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  CryptoReady();
  if (gcry_md_open(&state_->md, GCRY_MD_SHA256, 0) != 0) std::abort();
}

Sha256Stream::~Sha256Stream() { gcry_md_close(state_->md); }

void Sha256Stream::Update(std::string_view data) { gcry_md_write(state_->md, data.data(), data.size()); }

Bytes<32> Sha256Stream::Final() {
  Bytes<32> out{};
  const unsigned char* digest = gcry_md_read(state_->md, GCRY_MD_SHA256);
  if (digest == nullptr) std::abort();
  std::memcpy(out.data(), digest, out.size());
  return out;
}

}  // namespace base
