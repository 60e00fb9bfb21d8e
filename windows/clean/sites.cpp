#include "windows/clean/sites.h"

#include "base/text.h"

namespace windows::clean {
namespace {

bool validLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool validHost(std::string_view host) {
  if (host.size() < 4 || host.size() > 253) return false;
  size_t labels = 0;
  for (size_t start = 0;;) {
    size_t dot = host.find('.', start);
    if (!validLabel(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
      return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

}  // namespace

std::string Site(std::string_view typed) {
  std::string text = base::AsciiLower(base::TrimSpace(typed));
  std::string_view host = text;
  if (size_t scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#:"));
  if (host.size() >= 4 && host.starts_with("www.")) host.remove_prefix(4);
  if (host.ends_with('.')) host.remove_suffix(1);
  return validHost(host) ? std::string(host) : std::string();
}

bool Keeps(std::string_view host, const std::vector<std::string>& keep) {
  std::string lowered = base::AsciiLower(base::TrimSpace(host));
  std::string_view name = lowered;
  if (name.starts_with('.')) name.remove_prefix(1);
  for (const std::string& site : keep) {
    if (name == site) return true;
    if (name.size() > site.size() && name.ends_with(site) && name[name.size() - site.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace windows::clean
