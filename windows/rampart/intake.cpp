#include <algorithm>

#include "base/text.h"
#include "windows/rampart/book.h"
#include "windows/rampart/program_id.h"

namespace windows::rampart {
namespace {

bool waitsAt(const base::List<NewProgram>& queue, std::string_view path) {
  return std::ranges::any_of(queue, [&](const NewProgram& n) { return n.path == path; });
}

}  // namespace

Sighting Book::seen(std::string_view rawPath, base::Time now, bool online) {
  std::string path = base::AsciiLower(rawPath);
  auto [id, name] = IDFor(path);
  if (id.empty()) return {};
  auto known = programs.find(id);
  bool isKnown = known != programs.end();
  if (isKnown && std::ranges::find(known->second.paths, path) != known->second.paths.end()) return {};

  bool takeIn = (IsSystem(path) && !AsksFirst(path)) || (isKnown && SameHome(path, known->second.paths)) ||
                (!isKnown && rules.newAppAllowed);
  bool learning = !isKnown && now < learnUntil;
  if (takeIn || learning) {
    if (!Add(id, name, path, GroupGuess(path, systemVolume))) return {};
    // A path taken in no longer waits for an answer: left in the queue it would get both an
    // allow and a block, and the New programs page would go on listing it.
    std::erase_if(newPrograms, [&](const NewProgram& n) { return n.path == path; });
    if (!takeIn && online && std::ranges::find(learned, id) == learned.end()) learned.push_back(id);
    return {true, std::nullopt};
  }

  if (waitsAt(newPrograms, path)) return {};
  NewProgram entry{id, name, path, now, isKnown};
  newPrograms.push_back(entry);
  fleetNew.push_back(name);
  // The queued entry must be saved and get its filter, or a restart would lose it.
  return {true, entry};
}

}  // namespace windows::rampart
