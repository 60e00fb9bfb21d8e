#include "platform/model/registry_state.h"

#include <set>

#include "base/encoding.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/model/state_file.h"

namespace platform::model {
namespace {

char32_t upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 0x20;
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  // Latin Extended-A pairs the capital and the small letter side by side; the dotted and
  // dotless i and the kra have no such partner.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~char32_t{1};
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

base::Result<> checkValue(RegistryValue& v, const std::string& keyPath) {
  std::string where = "value " + base::Quote(v.name) + " in " + base::Quote(keyPath);
  if (v.type == kRegDword) {
    if (v.number > 0xFFFFFFFFu) return base::Fail(where + " is too large for REG_DWORD");
  } else if (v.type != kRegText && v.type != kRegExpandText && v.type != kRegBinary && v.type != kRegQword) {
    return base::Fail(where + " has the unknown type " + base::Quote(v.type));
  }
  v.folded = FoldRegistryName(v.name);
  return {};
}

base::Result<> checkHive(RegistryHive& hive) {
  std::set<std::string, std::less<>> seen;
  for (auto& key : hive.keys) {
    if (!ValidRegistryKeyPath(key.path)) return base::Fail("bad key path " + base::Quote(key.path));
    key.folded = FoldRegistryName(key.path);
    auto parent = RegistryParent(key.folded);
    if (!key.folded.empty() && !parent.empty() && !seen.contains(parent)) {
      return base::Fail("the key " + base::Quote(key.path) + " comes before the key above it");
    }
    if (!seen.insert(key.folded).second) return base::Fail("the key " + base::Quote(key.path) + " is listed twice");
    std::set<std::string, std::less<>> names;
    for (auto& v : key.values) {
      if (auto r = checkValue(v, key.path); !r) return r;
      if (!names.insert(v.folded).second) {
        return base::Fail("the value " + base::Quote(v.name) + " in " + base::Quote(key.path) + " is listed twice");
      }
    }
  }
  return {};
}

}  // namespace

bool ValidRegistryKeyPath(std::string_view path) {
  if (path.empty()) return true;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    if (end == start || start == path.size()) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string_view RegistryParent(std::string_view path) {
  auto cut = path.rfind('\\');
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
}

std::string FoldRegistryName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    size_t n = base::Utf8Length(name, i);
    auto b0 = static_cast<unsigned char>(name[i]);
    if (n == 1) {
      out += static_cast<char>(upper(b0));
    } else if (n == 2) {
      char32_t c = (char32_t{b0} & 0x1F) << 6 | (static_cast<unsigned char>(name[i + 1]) & 0x3F);
      base::AppendUtf8(out, upper(c));
    } else {
      // Longer characters and stray bytes stand as they are.
      n = n == 0 ? 1 : n;
      out.append(name.substr(i, n));
    }
    i += n;
  }
  return out;
}

base::Result<RegistryHive> LoadRegistryHive(const std::string& hostPath) {
  auto text = ReadState(hostPath);
  if (!text) {
    if (text.error().IsNotFound()) return RegistryHive{};
    return base::Fail(text.error());
  }
  auto hive = base::json::Decode<RegistryHive>(*text);
  if (hive) {
    if (auto r = checkHive(*hive); !r) return base::Fail(base::Wrap("damaged state file " + hostPath, r.error()));
    return hive;
  }
  return base::Fail(base::Wrap("damaged state file " + hostPath, hive.error()));
}

base::Result<> SaveRegistryHive(const std::string& hostPath, const RegistryHive& hive) {
  return WriteState(hostPath, base::json::Encode(hive));
}

}  // namespace platform::model
