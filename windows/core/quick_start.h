#pragma once

// Quick start: programs that go online without being used are offered for blocking in one
// step that the user can take back. Each program of the book gets a row whose kind says how
// much it is used; only the first three kinds can be ticked.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json_fields.h"
#include "base/time.h"
#include "windows/core/foreground.h"
#include "windows/rampart/book.h"

namespace windows::core {

struct QuickRow {
  std::string ID;
  std::string Name;
  std::string Group;
  std::string Kind;    // suggested, quiet, sometimes, often or kept
  std::string Keep;    // why a kept program is kept
  int64_t Days = -1;   // whole days since it was last in front; -1 for never
  uint64_t Bytes = 0;  // received and sent over the last 14 days
  std::string Note;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("id", &QuickRow::ID),
                      Field("name", &QuickRow::Name),
                      Field("group", &QuickRow::Group),
                      Field("kind", &QuickRow::Kind),
                      Field("keep", &QuickRow::Keep, Omit::Empty),
                      Field("days", &QuickRow::Days),
                      Field("bytes", &QuickRow::Bytes),
                      Field("note", &QuickRow::Note)};
  }
};

struct QuickView {
  int64_t Watching = -1;  // whole days since the first sighting; -1 when nothing was seen
  std::string Since;      // that day as "7 Mar 2026"
  base::List<QuickRow> Rows{std::vector<QuickRow>{}};
  bool CanUndo = false;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("watching", &QuickView::Watching), Field("since", &QuickView::Since, Omit::Empty),
                      Field("rows", &QuickView::Rows), Field("canUndo", &QuickView::CanUndo)};
  }
};

// The days of data use Quick start weighs: today and the 13 before it.
inline constexpr int QuickDays = 14;
// Below this a program that is never used counts as quiet rather than suggested.
inline constexpr uint64_t QuietBytes = 1024 * 1024;

// Bytes received plus sent per program ID.
using ProgramBytes = std::map<std::string, uint64_t, std::less<>>;

QuickView BuildQuickView(const rampart::Book& book, const SeenFile& seen, const ProgramBytes& bytes, base::Time now);
// Whether Quick start may block the row's program.
bool Offered(const QuickRow& row);

}  // namespace windows::core
