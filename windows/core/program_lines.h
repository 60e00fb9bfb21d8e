#pragma once

// The Programs page's lines as the state carries them: one per program of the book, sorted by
// name, each with its verdict now. Building them decides every program again and sorts the
// whole list, so the core keeps the last lines and builds them again only when the book differs
// from the one they were built from, or the clock reached an instant at which a verdict may read
// differently.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "windows/core/pipe_records.h"
#include "windows/core/state.h"
#include "windows/rampart/book.h"

namespace windows::core {

// The application path spelled for display; the same path must always spell the same.
using ShowPath = std::function<std::string(std::string_view path)>;

struct ProgramLines {
  base::List<ProgramView> programs{std::vector<ProgramView>{}};  // sorted by name, then by ID
  std::map<std::string, int, std::less<>> counts;                // programs per group
  std::vector<std::string> updaters;                             // rampart::BookUpdaters, for the Updates page
};

// The programs' lines as the JSON text a reply carries, shared with the replies still being
// written while the next lines are built.
using ProgramsText = std::shared_ptr<const std::string>;

// Whether the ID is on an At-sea list of programs or groups.
bool Listed(const base::List<std::string>& list, std::string_view id);

// The lines built afresh.
ProgramLines BuildProgramLines(const rampart::Book& book, base::Time now, const ShowPath& show);

// The first instant after now at which a verdict of the book may read differently: the next
// minute of now's clock (quiet hours and study time begin and end on minutes), or an earlier
// end of a pause or of a short-time allowance.
base::Time VerdictsTurn(const rampart::Book& book, base::Time now);

// Writes the reply onto `out` by the JSON rules. When its state's programs were left out (never
// made, so written as null), `programs` is the text of their lines and goes in their place.
void WriteReply(std::string& out, const Reply& reply, const std::string* programs);

// The last lines built, kept with a copy of the book they came from.
class ProgramLinesCache {
 public:
  // `changes` counts the moments from which the book may have changed: while it is the count of
  // the last call, the book is the one kept and is not compared again.
  const ProgramLines& For(const rampart::Book& book, base::Time now, const ShowPath& show, uint64_t changes);
  // The lines For gave last as JSON text, encoded at the first ask after each build.
  ProgramsText Text();

 private:
  bool timely(base::Time now) const;

  std::optional<rampart::Book> book_;
  uint64_t changes_ = 0;
  base::Time built_, turn_;
  int offset_ = 0;
  ProgramLines lines_;
  ProgramsText text_;
};

}  // namespace windows::core
