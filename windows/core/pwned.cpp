// pwCheck runs outside the core lock and touches no core state: the password goes only into
// the digest, and only the digest's prefix goes to the PwnedRange hook.

#include "windows/core/pwned.h"

#include <charconv>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"
#include "windows/core/core.h"

namespace windows::core {
namespace {

constexpr std::string_view kTypeIt = "Type the password to check.";
constexpr std::string_view kNoCheck = "This PC cannot run the check.";
constexpr std::string_view kUnreachable =
    "The check could not reach the list of leaked passwords. Try again when the internet works.";
constexpr std::string_view kNotFound =
    "This password is not in the lists of leaked passwords that were checked. That does not make it strong: use a "
    "long one, and a different one for each site.";

std::string foundWords(int64_t count) {
  return "This password is in the lists of leaked passwords, seen " + std::to_string(count) +
         (count == 1 ? " time" : " times") +
         ". That happens when a website is broken into; it is not your fault. Stop using it: change it on "
         "every site where you use it, and switch on two-step sign-in.";
}

bool equalFold(std::string_view a, std::string_view b) { return base::AsciiLower(a) == base::AsciiLower(b); }

}  // namespace

PwnedSplit PwnedPrefix(std::string_view password) {
  std::string hex = base::HexEncode(base::AsView(base::Sha1(password)));
  for (char& c : hex) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return {hex.substr(0, 5), hex.substr(5)};
}

int64_t PwnedCount(std::string_view answer, std::string_view suffix) {
  while (!answer.empty()) {
    size_t end = answer.find('\n');
    std::string_view line = base::TrimSpace(answer.substr(0, end));
    answer = end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equalFold(line.substr(0, colon), suffix)) continue;
    std::string_view digits = base::TrimSpace(line.substr(colon + 1));
    int64_t count = 0;
    auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (ec != std::errc() || at != digits.data() + digits.size()) return 0;
    return count;
  }
  return 0;
}

Reply Core::pwCheck(const Request& request) const {
  if (request.Text.empty()) return Answer(false, std::string(kTypeIt));
  if (!h_.PwnedRange) return Answer(false, std::string(kNoCheck));
  PwnedSplit split = PwnedPrefix(request.Text);
  auto answer = h_.PwnedRange(split.prefix);
  if (!answer) return Answer(false, std::string(kUnreachable));
  int64_t count = PwnedCount(*answer, split.suffix);
  Reply r = Answer(true, count < 1 ? std::string(kNotFound) : foundWords(count));
  r.Pwned = count < 1 ? -1 : count;
  return r;
}

}  // namespace windows::core
