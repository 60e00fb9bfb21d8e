#include "windows/core/profile.h"

#include "base/json.h"

namespace windows::core {

base::List<std::string> Profile::Servers() const {
  if (!Endpoints.empty()) return Endpoints;
  if (Endpoint.empty()) return base::List<std::string>{std::vector<std::string>{}};
  return base::List<std::string>{Endpoint};
}

std::string Profile::Chosen(std::string_view bookServer) const {
  base::List<std::string> servers = Servers();
  for (const std::string& s : servers) {
    if (s == bookServer) return s;
  }
  return servers.empty() ? std::string() : servers.front();
}

std::optional<Profile> ReadProfile(std::string_view text) {
  auto record = base::json::Decode<Profile>(text);
  if (!record || !engine::tunnel::ParseConfig(text)) return std::nullopt;
  if (record->MTU == 0) record->MTU = 1280;
  return std::move(*record);
}

}  // namespace windows::core
