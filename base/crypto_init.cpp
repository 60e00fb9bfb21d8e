#include "base/crypto_init.h"

#include <gcrypt.h>

#include <cstdio>
#include <cstdlib>

namespace base {

void CryptoReady() {
  static const bool ready = [] {
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
      std::fprintf(stderr, "crypto: libgcrypt is older than the build's %s\n", GCRYPT_VERSION);
      std::abort();
    }
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)ready;
}

}  // namespace base
