#include "platform/model/registry.h"

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "platform/model/state_lock.h"

namespace platform::model {
namespace {

std::string hiveName(Hive hive) { return hive == Hive::LocalMachine ? "HKLM" : "HKCU"; }

std::string fileOf(const StandInPc& pc, Hive hive) {
  return pc.StatePath(hive == Hive::LocalMachine ? "registry/local-machine.json" : "registry/current-user.json");
}

std::string where(Hive hive, std::string_view key) {
  return key.empty() ? hiveName(hive) : hiveName(hive) + "\\" + std::string(key);
}

std::string valueLabel(std::string_view name) {
  return name.empty() ? std::string("default value") : "value " + std::string(name);
}

// The key path as the registry takes it: one trailing separator is dropped; a leading one or
// an empty element between two is refused.
base::Result<std::string> cleanKey(std::string_view key) {
  std::string_view k = key;
  if (!k.empty() && k.back() == '\\') k.remove_suffix(1);
  if ((!key.empty() && k.empty()) || !ValidRegistryKeyPath(k)) {
    return base::Fail("registry: bad key path " + base::Quote(key));
  }
  return std::string(k);
}

base::Error denied(Hive hive, std::string_view key) {
  return base::AccessDenied("registry: access denied to " + where(hive, key));
}

base::Error noKey(Hive hive, std::string_view key) { return base::NotFound("registry: no key " + where(hive, key)); }

base::Error noValue(Hive hive, std::string_view key, std::string_view name) {
  return base::NotFound("registry: no " + valueLabel(name) + " in " + where(hive, key));
}

std::optional<size_t> keyIndex(const RegistryHive& h, std::string_view folded) {
  for (size_t i = 0; i < h.keys.size(); ++i) {
    if (h.keys[i].folded == folded) return i;
  }
  return std::nullopt;
}

std::optional<size_t> valueIndex(const RegistryKey& key, std::string_view folded) {
  for (size_t i = 0; i < key.values.size(); ++i) {
    if (key.values[i].folded == folded) return i;
  }
  return std::nullopt;
}

// The key, made with every missing key above it; keys that exist keep their own spelling.
size_t makeKey(RegistryHive& h, std::string_view key) {
  if (key.empty()) {
    if (auto i = keyIndex(h, "")) return *i;
    h.keys.push_back(RegistryKey{});
    return h.keys.size() - 1;
  }
  std::string stored;
  size_t index = 0;
  size_t start = 0;
  for (;;) {
    size_t end = key.find('\\', start);
    std::string_view prefix = key.substr(0, end);
    std::string folded = FoldRegistryName(prefix);
    if (auto i = keyIndex(h, folded)) {
      index = *i;
    } else {
      std::string element(key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      RegistryKey made;
      made.path = stored.empty() ? element : stored + "\\" + element;
      made.folded = std::move(folded);
      h.keys.push_back(std::move(made));
      index = h.keys.size() - 1;
    }
    stored = h.keys[index].path;
    if (end == std::string_view::npos) return index;
    start = end + 1;
  }
}

base::Result<RegistryHive> loadHive(const StandInPc& pc, Hive hive) {
  auto h = LoadRegistryHive(fileOf(pc, hive));
  if (!h) return base::Fail(base::Wrap("registry", h.error()));
  return h;
}

// Loads the hive under the change lock, lets edit change it and saves it whole when edit succeeds.
template <typename F>
base::Result<> change(const StandInPc& pc, Hive hive, F&& edit) {
  // One lock for both hives, so instances over the same PC never interleave a load and a save.
  StateLock lock(pc.StatePath("registry/hives"));
  if (!lock.Held()) return base::Fail("registry: cannot lock the state");
  auto h = loadHive(pc, hive);
  if (!h) return base::Fail(h.error());
  if (auto r = edit(*h); !r) return r;
  if (auto w = SaveRegistryHive(fileOf(pc, hive), *h); !w) return base::Fail(base::Wrap("registry", w.error()));
  return {};
}

struct found {
  RegistryValue value;
  std::string key;  // the clean key path, for messages
};

base::Result<found> lookUp(const StandInPc& pc, Hive hive, std::string_view key, std::string_view name) {
  auto k = cleanKey(key);
  if (!k) return base::Fail(k.error());
  auto h = loadHive(pc, hive);
  if (!h) return base::Fail(h.error());
  auto i = keyIndex(*h, FoldRegistryName(*k));
  if (!i) {
    if (!k->empty()) return base::Fail(noKey(hive, *k));
    return base::Fail(noValue(hive, *k, name));
  }
  const auto& stored = h->keys[*i];
  auto v = valueIndex(stored, FoldRegistryName(name));
  if (!v) return base::Fail(noValue(hive, *k, name));
  return found{stored.values[*v], std::move(*k)};
}

base::Error wrongType(Hive hive, const found& f, std::string_view want) {
  return base::WrongType("registry: the " + valueLabel(f.value.name) + " in " + where(hive, f.key) + " is not " +
                         std::string(want));
}

RegistryValue numberValue(std::string_view type, uint64_t number) {
  RegistryValue v;
  v.type = type;
  v.number = number;
  return v;
}

}  // namespace

ModelRegistry::ModelRegistry(StandInPc pc, bool elevated) : pc_(std::move(pc)), elevated_(elevated) {}

base::Result<std::vector<std::string>> ModelRegistry::SubKeys(Hive hive, std::string_view key) const {
  std::lock_guard lock(mu_);
  auto k = cleanKey(key);
  if (!k) return base::Fail(k.error());
  auto h = loadHive(pc_, hive);
  if (!h) return base::Fail(h.error());
  std::string folded = FoldRegistryName(*k);
  if (!folded.empty() && !keyIndex(*h, folded)) return base::Fail(noKey(hive, *k));
  std::vector<std::string> names;
  for (const auto& r : h->keys) {
    if (r.folded.empty() || RegistryParent(r.folded) != folded) continue;
    auto cut = r.path.rfind('\\');
    names.push_back(cut == std::string::npos ? r.path : r.path.substr(cut + 1));
  }
  return names;
}

base::Result<std::vector<std::string>> ModelRegistry::ValueNames(Hive hive, std::string_view key) const {
  std::lock_guard lock(mu_);
  auto k = cleanKey(key);
  if (!k) return base::Fail(k.error());
  auto h = loadHive(pc_, hive);
  if (!h) return base::Fail(h.error());
  std::vector<std::string> names;
  auto i = keyIndex(*h, FoldRegistryName(*k));
  if (!i) {
    if (!k->empty()) return base::Fail(noKey(hive, *k));
    return names;
  }
  for (const auto& v : h->keys[*i].values) names.push_back(v.name);
  return names;
}

base::Result<std::string> ModelRegistry::GetText(Hive hive, std::string_view key, std::string_view name) const {
  std::lock_guard lock(mu_);
  auto f = lookUp(pc_, hive, key, name);
  if (!f) return base::Fail(f.error());
  if (f->value.type != kRegText && f->value.type != kRegExpandText) return base::Fail(wrongType(hive, *f, "text"));
  return f->value.text;
}

base::Result<std::vector<uint8_t>> ModelRegistry::GetBinary(Hive hive, std::string_view key,
                                                            std::string_view name) const {
  std::lock_guard lock(mu_);
  auto f = lookUp(pc_, hive, key, name);
  if (!f) return base::Fail(f.error());
  if (f->value.type != kRegBinary) return base::Fail(wrongType(hive, *f, "binary"));
  const auto& bytes = f->value.bytes.bytes;
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

base::Result<uint64_t> ModelRegistry::GetNumber(Hive hive, std::string_view key, std::string_view name) const {
  std::lock_guard lock(mu_);
  auto f = lookUp(pc_, hive, key, name);
  if (!f) return base::Fail(f.error());
  if (f->value.type != kRegDword && f->value.type != kRegQword) return base::Fail(wrongType(hive, *f, "a number"));
  return f->value.number;
}

base::Result<RegistryType> ModelRegistry::TypeOf(Hive hive, std::string_view key, std::string_view name) const {
  std::lock_guard lock(mu_);
  auto f = lookUp(pc_, hive, key, name);
  if (!f) return base::Fail(f.error());
  const auto& t = f->value.type;
  if (t == kRegText) return RegistryType::Text;
  if (t == kRegExpandText) return RegistryType::ExpandText;
  if (t == kRegBinary) return RegistryType::Binary;
  if (t == kRegDword) return RegistryType::Dword;
  return RegistryType::Qword;
}

base::Result<> ModelRegistry::set(Hive hive, std::string_view key, std::string_view name, RegistryValue value) {
  std::lock_guard lock(mu_);
  auto k = cleanKey(key);
  if (!k) return base::Fail(k.error());
  if (hive == Hive::LocalMachine && !elevated_) return base::Fail(denied(hive, *k));
  value.name = name;
  value.folded = FoldRegistryName(name);
  return change(pc_, hive, [&](RegistryHive& h) -> base::Result<> {
    auto& stored = h.keys[makeKey(h, *k)];
    if (auto i = valueIndex(stored, value.folded)) {
      // A value written again keeps its place and the spelling of its first name.
      value.name = stored.values[*i].name;
      stored.values[*i] = std::move(value);
    } else {
      stored.values.push_back(std::move(value));
    }
    return {};
  });
}

base::Result<> ModelRegistry::SetText(Hive hive, std::string_view key, std::string_view name, std::string_view text,
                                      bool expand) {
  RegistryValue v;
  v.type = expand ? kRegExpandText : kRegText;
  v.text = text;
  return set(hive, key, name, std::move(v));
}

base::Result<> ModelRegistry::SetBinary(Hive hive, std::string_view key, std::string_view name,
                                        const std::vector<uint8_t>& bytes) {
  RegistryValue v;
  v.type = kRegBinary;
  v.bytes.bytes.assign(bytes.begin(), bytes.end());
  return set(hive, key, name, std::move(v));
}

base::Result<> ModelRegistry::SetNumber(Hive hive, std::string_view key, std::string_view name, uint32_t number) {
  return set(hive, key, name, numberValue(kRegDword, number));
}

base::Result<> ModelRegistry::SetQword(Hive hive, std::string_view key, std::string_view name, uint64_t number) {
  return set(hive, key, name, numberValue(kRegQword, number));
}

base::Result<> ModelRegistry::DeleteValue(Hive hive, std::string_view key, std::string_view name) {
  std::lock_guard lock(mu_);
  auto k = cleanKey(key);
  if (!k) return base::Fail(k.error());
  return change(pc_, hive, [&](RegistryHive& h) -> base::Result<> {
    // As on Windows, the key must open before rights or the value are looked at.
    auto i = keyIndex(h, FoldRegistryName(*k));
    if (!i && !k->empty()) return base::Fail(noKey(hive, *k));
    if (hive == Hive::LocalMachine && !elevated_) return base::Fail(denied(hive, *k));
    if (!i) return base::Fail(noValue(hive, *k, name));
    auto& values = h.keys[*i].values;
    auto v = valueIndex(h.keys[*i], FoldRegistryName(name));
    if (!v) return base::Fail(noValue(hive, *k, name));
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(*v));
    return {};
  });
}

base::Result<> ModelRegistry::DeleteKey(Hive hive, std::string_view key) {
  std::lock_guard lock(mu_);
  auto k = cleanKey(key);
  if (!k) return base::Fail(k.error());
  if (k->empty()) return base::Fail("registry: the hive " + hiveName(hive) + " itself cannot be deleted");
  return change(pc_, hive, [&](RegistryHive& h) -> base::Result<> {
    std::string folded = FoldRegistryName(*k);
    if (!keyIndex(h, folded)) return base::Fail(noKey(hive, *k));
    if (hive == Hive::LocalMachine && !elevated_) return base::Fail(denied(hive, *k));
    std::string below = folded + "\\";
    std::erase_if(h.keys, [&](const RegistryKey& r) { return r.folded == folded || r.folded.starts_with(below); });
    return {};
  });
}

}  // namespace platform::model
