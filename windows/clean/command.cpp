#include "windows/clean/command.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace windows::clean {
namespace {

bool isCodeChar(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '-'; }

// The first "{" + 36 hexadecimal digits and hyphens + "}" in the text, or empty.
std::string_view productCode(std::string_view text) {
  constexpr size_t kInner = 36;
  for (size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    if (text.size() - at < kInner + 2 || text[at + kInner + 1] != '}') continue;
    std::string_view inner = text.substr(at + 1, kInner);
    if (std::all_of(inner.begin(), inner.end(), isCodeChar)) return text.substr(at, kInner + 2);
  }
  return {};
}

bool isMsiexec(std::string_view program) {
  std::string lower = base::AsciiLower(program);
  std::replace(lower.begin(), lower.end(), '\\', '/');
  size_t slash = lower.rfind('/');
  std::string_view last =
      slash == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
  return last == "msiexec.exe" || lower == "msiexec";
}

std::string_view trimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace

Command SplitCommand(std::string_view line) {
  std::string_view text = base::TrimSpace(line);
  if (!text.empty() && text.front() == '"') {
    size_t close = text.find('"', 1);
    if (close == std::string_view::npos) return {std::string(trimQuotes(text)), {}};
    return {std::string(text.substr(1, close - 1)), std::string(base::TrimSpace(text.substr(close + 1)))};
  }
  size_t end = std::string_view::npos;
  if (size_t exe = base::AsciiLower(text).find(".exe"); exe != std::string::npos) {
    end = exe + 4;
  } else {
    end = text.find(' ');
  }
  if (end == std::string_view::npos) return {std::string(text), {}};
  return {std::string(text.substr(0, end)), std::string(base::TrimSpace(text.substr(end)))};
}

Command UninstallCommand(std::string_view text) {
  Command cmd = SplitCommand(text);
  if (isMsiexec(cmd.program)) {
    if (std::string_view code = productCode(cmd.args); !code.empty()) cmd.args = "/X" + std::string(code);
  }
  return cmd;
}

std::string InstallDate(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.size() != 8 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  return std::string(t.substr(0, 4)) + "-" + std::string(t.substr(4, 2)) + "-" + std::string(t.substr(6, 2));
}

std::string ExpandEnvironment(const platform::Environment& env, std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('%', i);
    size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    std::string_view name = text.substr(open + 1, close - open - 1);
    std::string value = name.empty() ? std::string() : env.Get(name);
    // An unset name keeps the whole reference, both signs included, as Windows does.
    out += value.empty() ? std::string(text.substr(open, close - open + 1)) : value;
    i = close + 1;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace windows::clean
