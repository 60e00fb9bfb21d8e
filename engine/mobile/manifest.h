#pragma once

// The signed update manifest: what a source says is its newest installer.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "base/json_fields.h"

namespace engine::mobile {

// What the manifest request answers: the manifest as a JSON text and its signature.
struct Envelope {
  std::string manifest;
  std::string signature;  // standard base64 of the 64-byte Ed25519 signature over manifest's bytes

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("manifest", &Envelope::manifest), Field("signature", &Envelope::signature)};
  }
};

struct UpdateManifest {
  int64_t version_code = 0;
  std::string version_name;
  int64_t size = 0;    // bytes of the installer
  std::string sha256;  // its digest, 64 lower-case hex digits
  std::string platform;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("version_code", &UpdateManifest::version_code),
                      Field("version_name", &UpdateManifest::version_name), Field("size", &UpdateManifest::size),
                      Field("sha256", &UpdateManifest::sha256), Field("platform", &UpdateManifest::platform)};
  }
};

inline constexpr int64_t kMaxInstallerSize = int64_t{200} << 20;
inline constexpr size_t kMaxEnvelope = 16 << 10;

// Checks the signature under updateKey (standard base64 of 32 bytes), then reads the
// manifest and its bounds. Every failure is the error "unverified".
base::Result<UpdateManifest> VerifyManifest(std::string_view manifest, std::string_view signature,
                                            std::string_view updateKey);

}  // namespace engine::mobile
