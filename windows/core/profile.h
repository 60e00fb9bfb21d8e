#pragma once

// The saved VPN profile as the core reads it: the profile's VPN settings plus the keys that
// tie this PC to the company's admin service. The text itself is kept verbatim beside it, so
// keys this record does not know survive every edit.

#include <optional>
#include <string>
#include <string_view>

#include "base/json_fields.h"
#include "engine/tunnel/config.h"

namespace windows::core {

struct Profile : engine::tunnel::Config {
  base::List<std::string> Endpoints;  // the servers this PC may choose between
  std::string Name;                   // this PC's name at the admin service
  bool Admin = false;                 // the admin's own PC
  bool Member = false;                // a member device

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple_cat(base::json::Embed<engine::tunnel::Config>(),
                          std::tuple{Field("endpoints", &Profile::Endpoints), Field("name", &Profile::Name),
                                     Field("admin", &Profile::Admin), Field("member", &Profile::Member)});
  }

  // The servers to choose between: the endpoints, or the single endpoint when there are none.
  base::List<std::string> Servers() const;
  // The server the book names when it is one of them, else the first; empty when there is none.
  std::string Chosen(std::string_view bookServer) const;
};

// Decodes a profile text as this record and checks it as a VPN profile; a packet size of 0
// becomes 1280. Nothing when either fails.
std::optional<Profile> ReadProfile(std::string_view text);

}  // namespace windows::core
