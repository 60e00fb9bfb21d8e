#include "engine/mobile/link.h"

#include "engine/mobile/paths.h"

namespace engine::mobile {

std::string Link::ManifestUrl() const {
  if (site) return base + std::string(paths::kSiteManifest);
  return base + std::string(paths::kUpdateManifest) + kind;
}

std::string Link::InstallerUrl() const {
  if (site) return base + std::string(paths::kSiteInstaller);
  return base + std::string(paths::kUpdateFile) + kind;
}

platform::http::Request Link::NewRequest() const {
  platform::http::Request r;
  r.deadline = Deadline();
  r.stop = stop;
  return r;
}

std::string Link::Platform() const {
  constexpr std::string_view prefix = "?for=";
  if (kind.starts_with(prefix)) return kind.substr(prefix.size());
  return {};
}

}  // namespace engine::mobile
