#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "windows/rampart/book.h"

namespace windows::rampart {
namespace {

// The admin's answer to a request to unblock a program.
struct AdminAnswer {
  int64_t id = 0;
  std::string device;
  std::string app;
  int64_t until = 0;  // Unix seconds: -1 refused, 0 from the next profile on, later: allowed until then

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("id", &AdminAnswer::id), Field("device", &AdminAnswer::device),
                      Field("app", &AdminAnswer::app), Field("until", &AdminAnswer::until)};
  }
};

constexpr base::Duration kLongestAnswer = base::hours(24);

std::string labelFor(std::string_view label, std::string_view id) {
  if (!label.empty()) return std::string(label);
  if (id.starts_with("win:")) id.remove_prefix(4);
  return std::string(id);
}

}  // namespace

std::string Book::TakeAnswer(std::string_view text, std::string_view device, std::string_view label, base::Time now) {
  auto answer = base::json::Decode<AdminAnswer>(text);
  if (!answer || answer->app.empty() || base::AsciiLower(answer->device) != base::AsciiLower(device)) return "";
  std::string name = labelFor(label, answer->app);
  if (answer->until == -1) return "The admin did not unblock " + name + ".";
  if (answer->until == 0) return "The admin unblocked " + name + ". It works after the next rules update.";
  if (answer->until <= now.Unix()) return "";
  admit(answer->app);
  temp.Make();
  // Capped in whole seconds before a time is made, so a far-off moment cannot overflow it.
  int64_t longest = std::chrono::duration_cast<base::seconds>(kLongestAnswer).count();
  temp[answer->app] = answer->until - now.Unix() >= longest ? now + kLongestAnswer
                                                            : base::Time::FromUnix(answer->until, 0, now.Offset());
  return "The admin unblocked " + name + " for now.";
}

}  // namespace windows::rampart
