// Builds the Programs page's lines, and keeps the last ones, with their JSON text, while nothing
// they were built from changed. Every request's state asks for them, so the check is a
// comparison of the book with the kept copy and of the clock with the next instant a verdict
// may turn.

#include "windows/core/program_lines.h"

#include <algorithm>

#include "base/json.h"
#include "windows/core/program_notes.h"
#include "windows/rampart/holds.h"

namespace windows::core {

bool Listed(const base::List<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

namespace {

ProgramView lineOf(const rampart::Book& b, const std::string& id, const rampart::Program& program, base::Time now,
                   const ShowPath& show) {
  ProgramView v;
  v.ID = id;
  v.Name = program.name;
  v.Group = b.Group(id);
  if (auto app = b.rules.apps.find(id); app != b.rules.apps.end() && app->second.wifi) {
    v.Rule = *app->second.wifi ? "yes" : "no";
  }
  rampart::Ruling ruling = b.Decide(id, now);
  v.Allowed = ruling.allowed;
  v.Why = std::move(ruling.why);
  v.Sea = Listed(b.rules.atSea.allowApps, id);
  for (const std::string& path : program.paths) v.Folders.push_back(show(path));
  v.Note = ProgramNote(id, v.Group);
  return v;
}

// The start of the minute after now, on now's own clock.
base::Time nextMinute(base::Time now) {
  base::Time start = now - base::seconds(now.ToCivil().second) - base::Duration(now.Nanos());
  return start + base::minutes(1);
}

}  // namespace

ProgramLines BuildProgramLines(const rampart::Book& book, base::Time now, const ShowPath& show) {
  ProgramLines lines;
  lines.programs.reserve(book.programs.size());
  for (const auto& [id, program] : book.programs) {
    lines.programs.push_back(lineOf(book, id, program, now, show));
    ++lines.counts[lines.programs.back().Group];
  }
  std::stable_sort(lines.programs.begin(), lines.programs.end(),
                   [](const ProgramView& a, const ProgramView& b) { return a.Name < b.Name; });
  lines.updaters = rampart::BookUpdaters(book);
  return lines;
}

base::Time VerdictsTurn(const rampart::Book& book, base::Time now) {
  base::Time turn = nextMinute(now);
  auto sooner = [&](base::Time end) {
    if (now < end && end < turn) turn = end;
  };
  sooner(book.pausedUntil);
  for (const auto& [id, until] : book.temp) sooner(until);
  return turn;
}

bool ProgramLinesCache::timely(base::Time now) const {
  // A clock set back, or moved to another zone, may stand before a turn already passed.
  return now.Offset() == offset_ && built_ <= now && now < turn_;
}

const ProgramLines& ProgramLinesCache::For(const rampart::Book& book, base::Time now, const ShowPath& show,
                                           uint64_t changes) {
  bool same = book_ && (changes == changes_ || *book_ == book);
  changes_ = changes;
  if (same && timely(now)) return lines_;
  lines_ = BuildProgramLines(book, now, show);
  text_.reset();
  if (!same) book_ = book;
  built_ = now;
  turn_ = VerdictsTurn(book, now);
  offset_ = now.Offset();
  return lines_;
}

ProgramsText ProgramLinesCache::Text() {
  if (!text_) text_ = std::make_shared<const std::string>(base::json::Encode(lines_.programs));
  return text_;
}

void WriteReply(std::string& out, const Reply& reply, const std::string* programs) {
  size_t start = out.size();
  base::json::EncodeTo(out, reply);
  if (programs == nullptr || !reply.State || reply.State->Programs.Made()) return;
  // The first such key is the state's: no field written before it has that name, and a text
  // cannot hold it, since every quote inside a text is escaped.
  constexpr std::string_view hole = R"("programs":null)";
  size_t at = out.find(hole, start);
  if (at == std::string::npos) return;
  constexpr size_t null = std::string_view("null").size();
  out.replace(at + hole.size() - null, null, *programs);
}

}  // namespace windows::core
