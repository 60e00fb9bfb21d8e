#include "windows/svc/reply_line.h"

#include <cstring>
#include <string>

namespace windows::svc {
namespace {

// The position of the quote that ends the text whose opening quote is at `open`, or npos.
size_t textEnd(std::string_view line, size_t open) {
  for (size_t from = open + 1; from < line.size();) {
    const void* quote = std::memchr(line.data() + from, '"', line.size() - from);
    if (quote == nullptr) return std::string_view::npos;
    size_t at = static_cast<size_t>(static_cast<const char*>(quote) - line.data());
    // A quote after an odd number of backslashes is escaped and belongs to the text.
    size_t slashes = 0;
    while (at - slashes - 1 > open && line[at - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return at;
    from = at + 1;
  }
  return std::string_view::npos;
}

}  // namespace

base::Result<> CheckReplyLine(std::string_view line) {
  constexpr std::string_view yes = R"({"ok":true)", no = R"({"ok":false)";
  size_t after = line.starts_with(yes) ? yes.size() : line.starts_with(no) ? no.size() : 0;
  if (after == 0 || after >= line.size() || (line[after] != ',' && line[after] != '}')) {
    return base::Fail("the reply does not begin with its ok field");
  }
  std::string open;  // the brackets not yet closed, innermost last
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      i = textEnd(line, i);
      if (i == std::string_view::npos) return base::Fail("the reply ends inside a text");
    } else if (c == '{' || c == '[') {
      open.push_back(c == '{' ? '}' : ']');
    } else if (c == '}' || c == ']') {
      if (open.empty() || open.back() != c) return base::Fail("the reply's brackets do not match");
      open.pop_back();
      if (open.empty() && i + 1 != line.size()) return base::Fail("the reply goes on after its end");
    }
  }
  if (!open.empty()) return base::Fail("the reply ends before its brackets close");
  return {};
}

}  // namespace windows::svc
