// The user's own files that the page lists: the biggest files and identical copies, moving
// the chosen ones to the recycle bin, and showing one in Explorer.
#include <cstdio>

#include "windows/clean/bin.h"
#include "windows/clean/finder.h"
#include "windows/clean/open.h"
#include "windows/clean/protect.h"
#include "windows/clean/starred.h"
#include "windows/desk/cleaner.h"

namespace windows::desk {
namespace {

struct Moves {
  int moved = 0;
  int failed = 0;
  int starred = 0;
  int kept = 0;  // in a protected folder
};

std::string format(const char* fmt, auto... args) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// The page reads the count at the start of these words: they begin with the number moved.
std::string movedWords(const Moves& m) {
  std::string out = format("%d %s moved to the recycle bin. Space is freed when the bin is emptied.", m.moved,
                           m.moved == 1 ? "file" : "files");
  if (m.failed > 0) out += format(" %d could not be moved: in use, gone already, or kept by Windows.", m.failed);
  if (m.starred > 0) {
    out += format(" %d starred %s kept: a photo with stars is never moved.", m.starred,
                  m.starred == 1 ? "photo was" : "photos were");
  }
  if (m.kept > 0) {
    out += format(" %d %s left where %s: the folder is protected.", m.kept, m.kept == 1 ? "file was" : "files were",
                  m.kept == 1 ? "it is" : "they are");
  }
  return out;
}

bool within(const platform::Files& disk, const std::string& path, const RecycleRoots& where) {
  return !clean::Under(path, where.skip) && clean::Inside(disk, path, where.roots, {});
}

}  // namespace

RecycleRoots RecycleRootsFor(const clean::Machine& machine, std::string_view list) {
  if (list == "big") {
    clean::HomeFolders home = clean::Home(machine);
    if (home.profile.empty()) return {};
    return {{home.profile}, home.skip};
  }
  if (list == "dupes") return {clean::DupFolders(machine), {}};
  return {};
}

CleanReply Cleaner::bigFiles(const core::Request&) {
  CleanReply answer = Done();
  clean::HomeFolders home = clean::Home(parts_.machine);
  if (home.profile.empty() || parts_.machine.files == nullptr) return answer;
  std::vector<std::string> skip = home.skip;
  for (const std::string& folder : settings().Protected) skip.push_back(folder);
  answer.Big = clean::Big(*parts_.machine.files, home.profile, skip, clean::kBigFloor, clean::kBigRows);
  return answer;
}

CleanReply Cleaner::dupes(const core::Request&) {
  CleanReply answer = Done();
  const platform::Files* disk = parts_.machine.files;
  if (disk == nullptr) return answer;
  auto sum = [disk](std::string_view path) { return clean::Sum(*disk, path); };
  answer.Groups =
      clean::Duplicates(*disk, clean::DupFolders(parts_.machine), clean::kDuplicateFloor, sum, settings().Protected);
  return answer;
}

// Each path is checked here again, whatever the page listed: only plain files inside the
// list's own folders move, never a starred photo, never anything in a protected folder.
CleanReply Cleaner::recycle(const core::Request& r) {
  RecycleRoots where = RecycleRootsFor(parts_.machine, r.Text);
  const platform::Files* disk = parts_.machine.files;
  if (where.roots.empty() || disk == nullptr) return Refused("These files cannot be moved from here.");
  std::vector<std::string> protectedFolders = settings().Protected;
  Moves m;
  for (const std::string& path : r.List) {
    if (clean::Under(path, protectedFolders)) {
      ++m.kept;
      continue;
    }
    bool inside = within(*disk, path, where);
    if (inside && clean::Starred(*disk, path)) {
      ++m.starred;
    } else if (inside && parts_.machine.bin != nullptr && clean::Recycle(*parts_.machine.bin, *disk, path)) {
      ++m.moved;
    } else {
      ++m.failed;
    }
  }
  return Done(movedWords(m));
}

CleanReply Cleaner::showFile(const core::Request& r) {
  constexpr std::string_view kCannotShow = "This file cannot be shown.";
  const platform::Files* disk = parts_.machine.files;
  if (disk == nullptr) return Refused(std::string(kCannotShow));
  std::vector<std::string> roots = clean::DupFolders(parts_.machine);
  if (std::string profile = clean::Home(parts_.machine).profile; !profile.empty()) roots.push_back(profile);
  if (!clean::Inside(*disk, r.Path, roots, {}) || !clean::ShowInFolder(parts_.machine, r.Path)) {
    return Refused(std::string(kCannotShow));
  }
  return Done();
}

}  // namespace windows::desk
