// Notices: numbered from 1 at every start, the newest 50 kept, handed to the tray by number.

#include "windows/core/notices.h"

#include "windows/core/core.h"

namespace windows::core {

std::string untilWords(base::Time now, base::Time t) {
  t = t.In(now.Offset());
  std::string clock = base::HourMinute(t);
  std::string day = base::DayKey(t);
  if (day == base::DayKey(now)) return clock;
  if (day == base::DayKey(now + base::hours(24))) return "tomorrow " + clock;
  return std::string(base::WeekdayName(t.ToCivil().weekday)) + " " + clock;
}

void Core::notify(std::string text) {
  notices_.push_back(Notice{++seq_, std::move(text)});
  if (notices_.size() > MaxNotices) notices_.erase(notices_.begin(), notices_.end() - MaxNotices);
}

Reply Core::notices(int64_t after) const {
  Reply r = Answer(true);
  for (const Notice& n : notices_) {
    if (n.Seq > after) r.Notices.push_back(n);
  }
  return r;
}

}  // namespace windows::core
