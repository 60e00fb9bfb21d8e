#include "engine/mobile/profile_keys.h"

#include <cmath>
#include <tuple>

#include "base/encoding.h"
#include "base/json.h"
#include "engine/tunnel/profile_edit.h"

namespace engine::mobile {
namespace {

constexpr int64_t kRotateAfter = 2591999;  // more than this since the last swap: 30 days

constexpr const char* kPreshared = "presharedKey";
constexpr const char* kOther = "otherKey";
constexpr const char* kOtherIsNew = "otherIsNew";
constexpr const char* kRotated = "rotated";

// The rotation keys of a profile, read by the common rules.
struct RotationKeys {
  std::string presharedKey;
  std::string otherKey;
  bool otherIsNew = false;
  double rotated = 0;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field(kPreshared, &RotationKeys::presharedKey), Field(kOther, &RotationKeys::otherKey),
                      Field(kOtherIsNew, &RotationKeys::otherIsNew), Field(kRotated, &RotationKeys::rotated)};
  }
};

struct RotateAnswer {
  std::string presharedKey;

  static constexpr auto JsonFields() { return std::tuple{base::json::Field(kPreshared, &RotateAnswer::presharedKey)}; }
};

std::optional<RotationKeys> readKeys(std::string_view text) {
  auto value = base::json::Parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  RotationKeys keys;
  if (!base::json::FromValue(*value, keys)) return std::nullopt;
  return keys;
}

bool isKey(std::string_view text) {
  auto bytes = base::Base64Decode(text);
  return bytes && bytes->size() == 32;
}

bool nonEmptyText(const base::json::Value& profile, const char* key) {
  auto it = profile.find(key);
  return it != profile.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

bool isTrue(const base::json::Value& profile, const char* key) {
  auto it = profile.find(key);
  return it != profile.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool KeyChangeDue(std::string_view profile, int64_t now) {
  auto keys = readKeys(profile);
  if (!keys || keys->presharedKey.empty()) return false;
  if (!keys->otherKey.empty() && keys->otherIsNew) return true;
  double since = std::trunc(static_cast<double>(now) - keys->rotated);
  return since > static_cast<double>(kRotateAfter);
}

std::string TakeNextKey(std::string_view profile, std::string_view answer) {
  auto next = base::json::Decode<RotateAnswer>(answer);
  if (!next || !isKey(next->presharedKey)) return "";
  return tunnel::EditProfile(profile, [&](base::json::Value& p) {
    auto in = p.find(kPreshared);
    if (in != p.end() && in->is_string() && in->get_ref<const std::string&>() == next->presharedKey) return false;
    p[kOther] = next->presharedKey;
    p[kOtherIsNew] = true;
    return true;
  });
}

bool HasOtherKey(std::string_view profile) {
  auto keys = readKeys(profile);
  return keys && !keys->otherKey.empty();
}

std::string SwapKeys(std::string_view profile, int64_t now) {
  return tunnel::EditProfile(profile, [&](base::json::Value& p) {
    if (!nonEmptyText(p, kOther)) return false;
    bool wasNew = isTrue(p, kOtherIsNew);
    base::json::Value previous = p.contains(kPreshared) ? p[kPreshared] : base::json::Value(nullptr);
    p[kPreshared] = p[kOther];
    p[kOther] = std::move(previous);
    p[kOtherIsNew] = !wasNew;
    if (wasNew) p[kRotated] = now;
    return true;
  });
}

std::string KeySettled(std::string_view profile) {
  return tunnel::EditProfile(profile, [](base::json::Value& p) {
    if (!nonEmptyText(p, kOther) || isTrue(p, kOtherIsNew)) return false;
    p.erase(kOther);
    p.erase(kOtherIsNew);
    return true;
  });
}

}  // namespace engine::mobile
