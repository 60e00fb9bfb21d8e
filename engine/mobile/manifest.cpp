#include "engine/mobile/manifest.h"

#include "base/json.h"
#include "engine/mobile/answers.h"
#include "engine/mobile/verify.h"

namespace engine::mobile {

base::Result<UpdateManifest> VerifyManifest(std::string_view manifest, std::string_view signature,
                                            std::string_view updateKey) {
  if (!VerifyText(updateKey, manifest, signature)) return base::Fail(std::string(kUnverified));
  auto m = base::json::Decode<UpdateManifest>(manifest);
  if (!m) return base::Fail(std::string(kUnverified));
  if (m->version_code <= 0 || m->size < 1 || m->size > kMaxInstallerSize || m->sha256.size() != 64)
    return base::Fail(std::string(kUnverified));
  return m;
}

}  // namespace engine::mobile
