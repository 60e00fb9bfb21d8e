#include "platform/winpath.h"

#include <vector>

namespace platform::winpath {
namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string_view Volume(std::string_view path) {
  if (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') return path.substr(0, 2);
  // \\server\share: two separators, a server name, one separator, a share name.
  if (path.size() >= 5 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    size_t i = 3;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    if (i + 1 < path.size() && !IsSeparator(path[i + 1])) {
      size_t j = i + 1;
      while (j < path.size() && !IsSeparator(path[j])) ++j;
      return path.substr(0, j);
    }
  }
  return {};
}

bool IsAbs(std::string_view path) {
  auto vol = Volume(path);
  if (vol.empty()) return false;
  if (vol.size() == 2) return path.size() > 2 && IsSeparator(path[2]);
  return true;  // a share path is always rooted
}

std::string Clean(std::string_view path) {
  auto vol = Volume(path);
  std::string_view rest = path.substr(vol.size());
  bool rooted = !rest.empty() && IsSeparator(rest[0]);
  if (vol.size() > 2) rooted = true;

  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !IsSeparator(rest[i])) ++i;
    std::string_view part = rest.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }

  std::string out;
  out.reserve(path.size());
  for (char c : vol) out.push_back(c == '/' ? '\\' : c);
  if (rooted) out.push_back('\\');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('\\');
    out.append(parts[k]);
  }
  // A share root keeps no trailing separator, as \\server\share.
  if (vol.size() > 2 && parts.empty()) out.pop_back();
  if (out.empty()) return std::string(1, '.');
  return out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : Clean(b);
  if (b.empty()) return Clean(a);
  std::string s(a);
  s.push_back('\\');
  s.append(b);
  return Clean(s);
}

std::string Join(std::string_view a, std::string_view b, std::string_view c) { return Join(Join(a, b), c); }

std::string Dir(std::string_view path) {
  auto vol = Volume(path);
  size_t i = path.size();
  while (i > vol.size() && !IsSeparator(path[i - 1])) --i;
  std::string dir(vol);
  std::string_view rest = path.substr(vol.size(), i - vol.size());
  dir.append(rest);
  if (rest.empty() && vol.size() == 2) return Clean(dir + ".");
  return Clean(dir);
}

std::string_view Base(std::string_view path) {
  auto vol = Volume(path);
  std::string_view rest = path.substr(vol.size());
  while (!rest.empty() && IsSeparator(rest.back())) rest.remove_suffix(1);
  size_t i = rest.size();
  while (i > 0 && !IsSeparator(rest[i - 1])) --i;
  return rest.substr(i);
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

bool HasPrefixFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualFold(text.substr(0, prefix.size()), prefix);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

}  // namespace platform::winpath
