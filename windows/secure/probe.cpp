// Reading the safety probe: drop a byte-order mark, put the lists PowerShell wrote as a bare
// item back into lists, then read the record.

#include "windows/secure/probe.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/text.h"

namespace windows::secure {

namespace {

constexpr std::array<std::string_view, 3> ListKeys = {"fw", "admins", "apps"};

bool isListKey(std::string_view key) {
  std::string lower = base::AsciiLower(key);
  return std::find(ListKeys.begin(), ListKeys.end(), lower) != ListKeys.end();
}

}  // namespace

base::Result<Probe> Parse(std::string_view text) {
  text = base::WithoutByteOrderMark(text);
  auto value = base::json::Parse(base::TrimSpace(text));
  if (!value) return base::Fail(value.error());
  if (value->is_object()) {
    for (auto it = value->begin(); it != value->end(); ++it) {
      base::json::Value& item = it.value();
      if (!item.is_array() && !item.is_null() && isListKey(it.key())) item = base::json::Value::array({item});
    }
  }
  Probe probe;
  if (auto read = base::json::FromValue(*value, probe); !read) return base::Fail(read.error());
  return probe;
}

}  // namespace windows::secure
