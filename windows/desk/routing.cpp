#include "windows/desk/routing.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "windows/svc/pipe_client.h"

namespace windows::desk {
namespace {

constexpr std::array<std::string_view, 20> kLocalOps = {
    "cleanScan",    "cleanRun",      "cleanProgress", "cleanFiles",   "cleanOpen",  "cleanClose",   "cleanSettings",
    "cleanHistory", "cleanSchedule", "bigFiles",      "dupes",        "recycle",    "showFile",     "startupList",
    "startupSet",   "appsList",      "uninstall",     "openSettings", "protectAdd", "protectRemove"};

struct Wait {
  base::Duration wait;
  std::span<const std::string_view> ops;
};

constexpr std::array<std::string_view, 1> kLongest = {"update"};
constexpr std::array<std::string_view, 4> kLong = {"ask", "sync", "enrol", "speed"};
constexpr std::array<std::string_view, 9> kChecks = {"sites",   "study",     "leave",       "family",     "pwCheck",
                                                     "usbScan", "secureFix", "healthCheck", "secureCheck"};

constexpr base::Duration kUsualPatience = base::seconds(30);

bool holds(std::span<const std::string_view> ops, std::string_view op) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

std::string forwarded(platform::Pipes& pipes, const core::Request& request) {
  auto reply = AskService(pipes, Patience(request.Op), request);
  if (!reply) return std::string(svc::IsNotRunning(reply.error()) ? kNoService : kStillWorking);
  // Encoded again, so that only the reply's own keys reach the page.
  return base::json::Encode(*reply);
}

}  // namespace

std::span<const std::string_view> LocalOps() { return kLocalOps; }

bool IsLocalOp(std::string_view op) { return holds(kLocalOps, op); }

base::Duration Patience(std::string_view op) {
  static constexpr std::array<Wait, 3> kWaits = {Wait{base::seconds(2100), kLongest}, Wait{base::seconds(180), kLong},
                                                 Wait{base::seconds(120), kChecks}};
  for (const auto& w : kWaits) {
    if (holds(w.ops, op)) return w.wait;
  }
  return kUsualPatience;
}

std::string Router::Answer(std::string_view text) const {
  auto request = base::json::Decode<core::Request>(text);
  if (!request) return std::string(kNotDone);
  if (IsLocalOp(request->Op)) return local_(*request);
  return forwarded(*pipes_, *request);
}

}  // namespace windows::desk
