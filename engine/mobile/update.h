#pragma once

// The update steps both sources share: fetch and verify the manifest, the check, and the
// resumable, digest-checked download.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/mobile/link.h"
#include "engine/mobile/manifest.h"

namespace engine::mobile {

struct Noted {
  bool fetched = false;     // the source answered 200; otherwise offline
  std::string why;          // offline only: "challenged", "none" or empty
  bool unverified = false;  // fetched, but the envelope or manifest did not pass
  UpdateManifest manifest;
};

Noted Note(const Link& link, std::string_view updateKey);

// An encoded UpdateAnswer.
std::string Check(const Link& link, std::string_view updateKey, int64_t currentCode);

// Downloads a newer installer to target: empty for success, else "old", "stopped" or
// "unverified".
std::string DownloadNewer(const Link& link, std::string_view updateKey, const std::filesystem::path& target,
                          int64_t currentCode);

// The download proper, for a manifest already verified: resumes a partial file of the
// same digest, fetches the rest and checks the digest of the whole.
std::string DownloadTo(const Link& link, const UpdateManifest& manifest, const std::filesystem::path& target);

}  // namespace engine::mobile
