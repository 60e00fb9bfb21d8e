#include "platform/http/message.h"

#include <algorithm>

#include "base/text.h"

namespace platform::http {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string ReasonOf(std::string_view statusLine) {
  // "HTTP/1.1", a blank, the code, a blank, the reason.
  size_t code = statusLine.find(' ');
  if (code == std::string_view::npos) return {};
  size_t reason = statusLine.find(' ', code + 1);
  if (reason == std::string_view::npos) return {};
  return std::string(base::TrimSpace(statusLine.substr(reason + 1)));
}

const std::string* Response::Find(std::string_view name) const {
  for (const Header& h : headers)
    if (EqualsNoCase(h.name, name)) return &h.value;
  return nullptr;
}

std::string Response::ContentType() const {
  const std::string* v = Find("Content-Type");
  if (v == nullptr) return {};
  return base::AsciiLower(*v);
}

}  // namespace platform::http
