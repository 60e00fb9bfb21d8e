// Sort's proposals, apply and undo. A program belongs in system when its first folder is part
// of Windows, else in the group of its file name in the known-names table; other is never
// proposed. The groups before the last Sort are kept in seen.json for its undo.

#include "windows/core/sort.h"

#include <algorithm>

#include "base/text.h"
#include "windows/core/core.h"
#include "windows/core/foreground.h"
#include "windows/core/whole.h"
#include "windows/rampart/program_id.h"

namespace windows::core {

namespace {

std::string knownGroup(std::string_view id) {
  std::string_view bare = id.starts_with("win:") ? id.substr(4) : id;
  for (const rampart::KnownGroup& k : rampart::KnownGroups) {
    if (k.name == bare) return std::string(k.group);
  }
  return "other";
}

std::string proposedGroup(const rampart::Book& book, const std::string& id, const rampart::Program& program) {
  if (!program.paths.empty() && book.IsSystem(program.paths.front())) return "system";
  return knownGroup(id);
}

}  // namespace

base::List<SortMove> SortMoves(const rampart::Book& book) {
  base::List<SortMove> moves{std::vector<SortMove>{}};
  for (const auto& [id, program] : book.programs) {
    std::string to = proposedGroup(book, id, program);
    std::string from = book.Group(id);
    if (to == "other" || to == from || !book.rules.groups.contains(to)) continue;
    moves.push_back(SortMove{id, program.name, std::move(from), std::move(to)});
  }
  std::stable_sort(moves.begin(), moves.end(), [](const SortMove& a, const SortMove& b) {
    return base::AsciiLower(a.Name) < base::AsciiLower(b.Name);
  });
  return moves;
}

SortView Core::sortView() const { return SortView{SortMoves(book_), !seen_.SortUndo.empty()}; }

Reply Core::withSort(Reply reply) {
  reply.Sort = Whole(sortView());
  return reply;
}

// A program ticked twice moves once, so the count and the undo say what really moved.
Reply Core::sortApply(const std::vector<std::string>& list, base::Time now) {
  base::List<SortMove> moves = SortMoves(book_);
  base::Map<std::string> undo;
  for (const std::string& id : list) {
    auto move = std::find_if(moves.begin(), moves.end(), [&](const SortMove& m) { return m.ID == id; });
    if (move == moves.end() || undo.contains(id)) continue;
    auto entry = book_.rules.apps.find(id);
    if (entry == book_.rules.apps.end() || !book_.rules.groups.contains(move->To)) continue;
    entry->second.group = move->To;
    undo[id] = move->From;
  }
  if (undo.empty()) return Answer(false, std::string(TickFirst));
  size_t n = undo.size();
  Reply reply =
      finish({}, n == 1 ? std::string("Sorted: 1 program moved to its group. Undo puts it back.")
                        : "Sorted: " + std::to_string(n) + " programs moved to their groups. Undo puts them back.");
  // A change that was not saved was undone, so there is nothing of it to undo later.
  if (reply.OK) {
    seen_.SortUndo = std::move(undo);
    saveSeen(now);
  }
  return reply;
}

Reply Core::sortUndo(base::Time now) {
  if (seen_.SortUndo.empty()) return Answer(false, std::string(NothingToUndo));
  for (const auto& [id, group] : seen_.SortUndo) {
    auto entry = book_.rules.apps.find(id);
    if (entry == book_.rules.apps.end() || !book_.rules.groups.contains(group)) continue;
    entry->second.group = group;
  }
  Reply reply = finish({}, "Last sorting undone.");
  if (reply.OK) {
    seen_.SortUndo.clear();
    saveSeen(now);
  }
  return reply;
}

}  // namespace windows::core
