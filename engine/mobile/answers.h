#pragma once

// The JSON answers the engine gives its host: texts in, texts out, and a fixed failed
// text for each so that a failure never has to be raised.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json_fields.h"

namespace engine::mobile {

// One request to the admin service.
struct AskAnswer {
  std::string body;  // the answer's body, at most 1 MiB
  int64_t code = 0;  // the HTTP status; 0 when no answer was read
  bool ok = false;   // status 200

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("body", &AskAnswer::body), Field("code", &AskAnswer::code), Field("ok", &AskAnswer::ok)};
  }
};

struct SpeedAnswer {
  bool ok = false;
  int64_t ms = 0;
  int64_t down_kbit = 0;
  int64_t up_kbit = 0;
  int64_t bytes = 0;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("ok", &SpeedAnswer::ok), Field("ms", &SpeedAnswer::ms),
                      Field("down_kbit", &SpeedAnswer::down_kbit), Field("up_kbit", &SpeedAnswer::up_kbit),
                      Field("bytes", &SpeedAnswer::bytes)};
  }
};

// The answer of an update check.
struct UpdateAnswer {
  std::string state;  // "offline", "unverified", "current" or "available"
  std::string why;    // with "offline" only: "challenged" or "none"
  int64_t code = 0;   // with "available": the new version code
  std::string name;
  int64_t size = 0;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("state", &UpdateAnswer::state), Field("why", &UpdateAnswer::why, Omit::Empty),
                      Field("code", &UpdateAnswer::code, Omit::Empty), Field("name", &UpdateAnswer::name, Omit::Empty),
                      Field("size", &UpdateAnswer::size, Omit::Empty)};
  }
};

// The request that never got an answer, as an encoded AskAnswer reads.
inline constexpr std::string_view kAskFailed = R"({"body":"","code":0,"ok":false})";
// What a one-off request through a short-lived tunnel answers when the profile does not
// read or the tunnel does not come up: the same value, its keys in this order.
inline constexpr std::string_view kAskOnceFailed = R"({"ok":false,"code":0,"body":""})";
// A speed test that could not be started (no usable service address).
inline constexpr std::string_view kSpeedFailed = R"({"ok":false})";
inline constexpr std::string_view kUpdateOffline = R"({"state":"offline"})";

// Download results: empty for success.
inline constexpr std::string_view kStopped = "stopped";
inline constexpr std::string_view kOld = "old";
inline constexpr std::string_view kUnverified = "unverified";

}  // namespace engine::mobile
