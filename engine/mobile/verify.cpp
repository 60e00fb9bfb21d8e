#include "engine/mobile/verify.h"

#include "base/crypto.h"
#include "base/encoding.h"

namespace engine::mobile {

bool VerifyText(std::string_view publicKey, std::string_view text, std::string_view signature) {
  auto key = base::Base64Decode(publicKey);
  if (!key) return false;
  auto key32 = base::ToBytes<32>(*key);
  if (!key32) return false;
  auto sig = base::Base64Decode(signature);
  if (!sig) return false;
  return base::Ed25519Verify(*key32, text, *sig);
}

}  // namespace engine::mobile
