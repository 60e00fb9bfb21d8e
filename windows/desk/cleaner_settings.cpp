// The user's clean settings as the page changes them: kept sites, price and advanced view,
// the schedule (through Task Scheduler) and the protected folders; and the history.
#include <algorithm>

#include "base/json.h"
#include "platform/winpath.h"
#include "windows/clean/history.h"
#include "windows/clean/protect.h"
#include "windows/clean/schedule.h"
#include "windows/desk/clean_history.h"
#include "windows/desk/cleaner.h"

namespace windows::desk {
namespace {

constexpr std::string_view kUnreadable = "These settings could not be read.";
constexpr std::string_view kNotSaved = "The settings could not be saved on this PC.";

std::string scheduleWords(std::string_view schedule) {
  if (schedule.empty()) return "The scheduled clean is off.";
  if (schedule == "daily") return "A safe clean runs every day at 12:30 while you are signed in.";
  if (schedule == "weekly") return "A safe clean runs once a week at 12:30 while you are signed in.";
  return {};
}

}  // namespace

CleanReply Cleaner::saved(const clean::Settings& settings, std::string words) const {
  if (parts_.machine.files == nullptr) return Refused(std::string(kNotSaved));
  clean::SavedSettings stored = clean::SaveSettings(*parts_.machine.files, CleanFolder(parts_.machine), settings);
  if (stored.error) return Refused(std::string(kNotSaved));
  CleanReply answer = Done(std::move(words));
  answer.Settings = std::move(stored.settings);
  return answer;
}

// The schedule and the protected folders have operations of their own, which keep Task
// Scheduler and the searches in step with them: here they stay as stored.
CleanReply Cleaner::cleanSettings(const core::Request& r) {
  std::lock_guard lock(settingsMu_);
  clean::Settings stored = settings();
  if (r.Text.empty()) {
    CleanReply answer = Done();
    answer.Settings = std::move(stored);
    return answer;
  }
  auto given = base::json::Decode<clean::Settings>(r.Text);
  if (!given) return Refused(std::string(kUnreadable));
  stored.Keep = std::move(given->Keep);
  stored.Price = given->Price;
  stored.Advanced = given->Advanced;
  return saved(stored, "Saved.");
}

CleanReply Cleaner::cleanHistory(const core::Request&) {
  CleanReply answer = Done();
  if (parts_.machine.files != nullptr)
    answer.History = clean::History(*parts_.machine.files, CleanFolder(parts_.machine));
  answer.Settings = settings();
  answer.Scheduled = !answer.Settings->Schedule.empty() && clean::Scheduled(parts_.machine);
  return answer;
}

// When the settings cannot be saved after the task was changed, the answer says so: the page
// would otherwise show a schedule that the stored settings do not hold.
CleanReply Cleaner::cleanSchedule(const core::Request& r) {
  std::string schedule = r.Text == "off" ? std::string() : r.Text;
  std::lock_guard lock(settingsMu_);
  if (auto changed = clean::Schedule(parts_.machine, schedule); !changed) return Refused(changed.error().What());
  clean::Settings stored = settings();
  stored.Schedule = schedule;
  CleanReply answer = saved(stored, scheduleWords(schedule));
  if (answer.OK) answer.Scheduled = !schedule.empty();
  return answer;
}

CleanReply Cleaner::protectAdd(const core::Request& r) {
  if (parts_.machine.files == nullptr) return Refused(std::string(kNotSaved));
  clean::Protect folder = clean::ProtectPath(*parts_.machine.files, r.Text);
  if (!folder.words.empty()) return Refused(std::move(folder.words));
  std::lock_guard lock(settingsMu_);
  clean::Settings stored = settings();
  clean::ProtectList list = clean::AddProtect(stored.Protected, folder.path);
  if (!list.words.empty()) return Refused(std::move(list.words));
  stored.Protected = std::move(list.folders);
  return saved(stored, folder.path + " is protected from now on.");
}

CleanReply Cleaner::protectRemove(const core::Request& r) {
  std::lock_guard lock(settingsMu_);
  clean::Settings stored = settings();
  std::erase_if(stored.Protected, [&](const std::string& f) { return platform::winpath::EqualFold(f, r.Text); });
  return saved(stored, r.Text + " is no longer protected. Clean up may list what is in it again.");
}

}  // namespace windows::desk
