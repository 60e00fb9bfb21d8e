#include "windows/clean/safety.h"

#include <algorithm>

#include "platform/winpath.h"

namespace windows::clean {
namespace {

namespace wp = platform::winpath;

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Matches one element against a pattern element where "*" is any run of characters.
bool matchElement(std::string_view pat, std::string_view name) {
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pat.size() && fold(pat[p]) == fold(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

std::vector<std::string_view> elements(std::string_view rest) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = rest.find('\\', i);
    if (j == std::string_view::npos) j = rest.size();
    if (j > i) out.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string Child(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || !wp::IsSeparator(out.back())) out.push_back('\\');
  out.append(name);
  return out;
}

bool PlainInfo(const platform::FileInfo& info) {
  if (info.attributes & platform::kAttrReparsePoint) return false;
  return info.type == platform::FileType::Regular || info.type == platform::FileType::Folder;
}

std::optional<platform::FileInfo> Plain(const platform::Files& disk, std::string_view path) {
  auto info = disk.Info(path);
  if (!info || !PlainInfo(*info)) return std::nullopt;
  return *info;
}

bool PlainParents(const platform::Files& disk, std::string_view path) {
  std::string parent = wp::Dir(path);
  while (parent.size() > wp::Volume(parent).size() + 1) {
    auto info = Plain(disk, parent);
    if (!info || info->type != platform::FileType::Folder) return false;
    std::string up = wp::Dir(parent);
    if (up == parent) break;
    parent = std::move(up);
  }
  return true;
}

std::vector<std::string> Expand(const platform::Files& disk, std::string_view pattern) {
  if (!wp::IsAbs(pattern)) return {};
  std::string clean = wp::Clean(pattern);
  std::string_view vol = wp::Volume(clean);
  std::vector<std::string> current{clean.substr(0, vol.size() + 1)};
  auto parts = elements(std::string_view(clean).substr(std::min(clean.size(), vol.size() + 1)));
  for (size_t k = 0; k < parts.size() && !current.empty(); ++k) {
    bool last = k + 1 == parts.size();
    std::vector<std::string> next;
    for (const auto& base : current) {
      if (parts[k].find('*') == std::string_view::npos) {
        next.push_back(Child(base, parts[k]));
        continue;
      }
      auto entries = disk.List(base);
      if (!entries) continue;
      for (const auto& e : *entries) {
        if (!matchElement(parts[k], e.name)) continue;
        if (!last && e.info.type != platform::FileType::Folder) continue;
        next.push_back(Child(base, e.name));
      }
    }
    current = std::move(next);
  }
  std::vector<std::string> out;
  for (auto& path : current) {
    if (!disk.Info(path)) continue;  // named without "*" and not there
    if (PlainParents(disk, path)) out.push_back(std::move(path));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

base::Time LastUse(const platform::FileInfo& info) {
  base::Time used = info.created > info.accessed ? info.created : info.accessed;
  return used.IsZero() ? info.changed : used;
}

bool Unused(base::Time changed, base::Time lastUse, base::Time now, base::Duration span) {
  base::Time latest = lastUse > changed ? lastUse : changed;
  return now - latest >= span;
}

bool Old(const Root& root, const platform::FileInfo& info, base::Time now) {
  if (root.minAge > base::Duration{0} && now - info.changed < root.minAge) return false;
  if (root.unused == base::Duration{0}) return true;
  return Unused(info.changed, LastUse(info), now, root.unused);
}

bool OnlineOnly(const platform::FileInfo& info) {
  constexpr uint32_t kMask = platform::kAttrOffline | platform::kAttrRecallOnOpen | platform::kAttrRecallOnDataAccess;
  return info.hasAttributes && (info.attributes & kMask) != 0;
}

}  // namespace windows::clean
