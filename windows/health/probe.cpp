// Reading the health probe: trim, drop a byte-order mark, mend the lists PowerShell wrote as
// a bare object, then read the record.

#include "windows/health/probe.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/text.h"

namespace windows::health {

namespace {

constexpr std::array<std::string_view, 4> ListKeys = {"disks", "gpus", "topmem", "topcpu"};

bool isListKey(std::string_view key) {
  std::string lower = base::AsciiLower(key);
  return std::find(ListKeys.begin(), ListKeys.end(), lower) != ListKeys.end();
}

}  // namespace

base::Result<Probe> Parse(std::string_view text) {
  text = base::TrimSpace(base::WithoutByteOrderMark(base::TrimSpace(text)));
  auto value = base::json::Parse(text);
  if (!value || !value->is_object()) return base::Fail(std::string(NoAnswer));
  for (auto it = value->begin(); it != value->end(); ++it) {
    if (it.value().is_object() && isListKey(it.key())) it.value() = base::json::Value::array({it.value()});
  }
  Probe probe;
  if (!base::json::FromValue(*value, probe)) return base::Fail(std::string(NoAnswer));
  return probe;
}

}  // namespace windows::health
