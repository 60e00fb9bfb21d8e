#pragma once

// What the screen and the clean's cost show of data use: the per-program rows over today,
// the week and the month, the totals per day, and the data that a clean's programs used in
// the week before and the week after it.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_fields.h"

namespace windows::core {

// Days shown: the week and the month, each ending today.
inline constexpr int WeekDays = 7;
inline constexpr int MonthDays = 30;

// One program's data use; every count is received plus sent bytes.
struct DataRow {
  std::string ID;
  std::string Name;    // the book's name, else the last name seen while counting
  uint64_t Now = 0;    // the last up to 5 ticks, about 10 seconds
  uint64_t Day = 0;    // today
  uint64_t Week = 0;   // the 7 days ending today
  uint64_t Month = 0;  // the 30 days ending today
  std::string Group;   // the rule set's group, "other" without one

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("id", &DataRow::ID),      Field("name", &DataRow::Name), Field("now", &DataRow::Now),
                      Field("day", &DataRow::Day),    Field("week", &DataRow::Week), Field("month", &DataRow::Month),
                      Field("group", &DataRow::Group)};
  }
};

struct DataView {
  bool On = false;    // the PC counts data use at all
  std::string Error;  // why the last count failed
  base::List<DataRow> Rows{std::vector<DataRow>{}};
  base::List<uint64_t> Week{std::vector<uint64_t>(WeekDays, 0)};    // oldest day first, today last
  base::List<uint64_t> Month{std::vector<uint64_t>(MonthDays, 0)};  // the same over 30 days
  uint64_t Recv = 0;                                                // all programs over the 30 days
  uint64_t Sent = 0;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("on", &DataView::On),       Field("error", &DataView::Error, Omit::Empty),
                      Field("rows", &DataView::Rows),   Field("week", &DataView::Week),
                      Field("month", &DataView::Month), Field("recv", &DataView::Recv),
                      Field("sent", &DataView::Sent)};
  }
};

// The data a clean's programs used around it.
struct CostView {
  bool Ready = false;   // at least 7 days have passed since the clean
  uint64_t Before = 0;  // the 7 days before the clean's day
  uint64_t After = 0;   // the clean's day and the 6 after it
  bool Known = false;   // any of those 14 days has counts

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("ready", &CostView::Ready), Field("before", &CostView::Before),
                      Field("after", &CostView::After), Field("known", &CostView::Known)};
  }
};

}  // namespace windows::core
