#pragma once

// The data-use record kept in usage.json: per local day, the bytes each program received and
// sent, and the last name seen for each program. The core keeps 35 days of it; whoever reads
// totals from it (the data-use view, quick start, the clean's cost) goes through the helpers
// below so that a day is always the same key.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json_fields.h"
#include "base/time.h"

namespace windows::core {

inline constexpr std::string_view UsageFileName = "usage.json";
// Days older than this drop out when the first counts of a new day arrive.
inline constexpr int UsageKeepDays = 35;

// Bytes one program received and sent on one day; always two numbers, [received, sent].
using UsePair = base::List<uint64_t>;
// Program ID -> its pair, for one day.
using DayUse = base::Map<UsePair>;

struct Usage {
  base::Map<DayUse> Days;        // day key (YYYY-MM-DD, local) -> that day's programs
  base::Map<std::string> Names;  // program ID -> the last file name seen for it

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("days", &Usage::Days), Field("names", &Usage::Names)};
  }
};

// Reads usage.json. Fails when the text does not decode, has no days map, or holds a day entry
// that is not two numbers; a missing names map becomes an empty one.
base::Result<Usage> ParseUsage(std::string_view text);

// The day keys of the `n` days ending on now's local date, today first.
std::vector<std::string> LastDays(base::Time now, int n);

// Received plus sent bytes per program ID over the `n` days ending today (today and the n-1
// days before it). Programs without counts on those days are absent.
std::map<std::string, uint64_t, std::less<>> UseByProgram(const Usage& use, base::Time now, int n);

// Received plus sent bytes of one program on one day; 0 when the day or program has none.
uint64_t UseOn(const Usage& use, std::string_view day, std::string_view id);

// Adds bytes to the program's pair for today and keeps the name as its last seen. The first
// counts of a new day also remove every day whose key sorts before the day key of now minus
// 35 days.
void AddUse(Usage& use, base::Time now, const std::string& id, const std::string& name, uint64_t received,
            uint64_t sent);

}  // namespace windows::core
