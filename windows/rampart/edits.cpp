#include <algorithm>

#include "engine/rules/groups.h"
#include "windows/rampart/book.h"
#include "windows/rampart/program_id.h"

namespace windows::rampart {
namespace {

constexpr std::string_view kNoSuchGroup = "There is no such group.";

template <typename L>
bool holds(const L& list, std::string_view v) {
  return std::ranges::find(list, v) != list.end();
}

void removeAll(base::List<std::string>& list, std::string_view v) { std::erase(list, v); }

// Puts the id on or off a sorted At sea list.
void toggleSorted(base::List<std::string>& list, std::string_view v, bool on) {
  removeAll(list, v);
  if (!on) return;
  list.push_back(std::string(v));
  std::ranges::sort(list);
}

void setNetworks(engine::rules::Policy& p, std::optional<bool> allow) { p.wifi = p.mobile = p.roaming = allow; }

}  // namespace

base::Result<> Book::Add(std::string_view id, std::string_view name, std::string_view path, std::string_view group) {
  // Refused here as the saved book would be refused when it is read again.
  if (id.empty()) return base::Fail("There is no such program.");
  if (!engine::rules::IsGroup(group)) return base::Fail(std::string(kNoSuchGroup));
  std::string key(id);
  Program prog = programs.contains(key) ? programs[key] : Program{};
  if (prog.name.empty()) prog.name = name;
  if (!holds(prog.paths, path)) {
    prog.paths.push_back(std::string(path));
    std::ranges::sort(prog.paths);
  }
  programs[key] = std::move(prog);
  if (!rules.apps.contains(key)) {
    engine::rules::App app;
    app.group = group;
    rules.apps[key] = std::move(app);
  }
  return {};
}

void Book::Forget(std::string_view id) {
  std::string key(id);
  programs.erase(key);
  rules.apps.erase(key);
  removeAll(rules.atSea.allowApps, id);
  removeAll(learned, id);
}

std::string Book::Group(std::string_view id) const {
  auto it = rules.apps.find(id);
  if (it == rules.apps.end() || it->second.group.empty()) return std::string(engine::rules::OtherGroup);
  return it->second.group;
}

base::Result<> Book::SetGroup(std::string_view group, bool allow) {
  auto g = rules.groups.find(group);
  if (g == rules.groups.end()) return base::Fail(std::string(kNoSuchGroup));
  setNetworks(g->second, allow);
  for (auto& [id, app] : rules.apps) {
    if (app.group == group) setNetworks(app, std::nullopt);
  }
  return {};
}

base::Result<> Book::MoveMany(const std::vector<std::string>& ids, std::string_view group) {
  if (ids.empty()) return base::Fail("Tick the programs to move first.");
  for (const auto& id : ids) {
    if (!programs.contains(id)) {
      return base::Fail("One of these programs is no longer on the list. Look again and choose once more.");
    }
  }
  for (const auto& id : ids) {
    auto app = rules.apps.find(id);
    if (app == rules.apps.end() || !rules.groups.contains(group)) {
      return base::Fail("This program or group is not in the list.");
    }
    app->second.group = group;
  }
  return {};
}

void Book::SeaProgram(std::string_view id, bool on) { toggleSorted(rules.atSea.allowApps, id, on); }

base::Result<> Book::SeaGroup(std::string_view group, bool on) {
  if (on && !engine::rules::IsGroup(group)) return base::Fail(std::string(kNoSuchGroup));
  toggleSorted(rules.atSea.allowGroups, group, on);
  return {};
}

std::optional<NewProgram> Book::Answer(std::string_view path, bool allow) {
  auto it = std::ranges::find_if(newPrograms, [&](const NewProgram& n) { return n.path == path; });
  if (it == newPrograms.end()) return std::nullopt;
  NewProgram entry = *it;
  newPrograms.erase(it);
  if (entry.sameName && !allow) return entry;
  // An entry read from a saved queue may lack an ID; it is only taken off the queue.
  if (!Add(entry.id, entry.name, entry.path, GroupGuess(entry.path, systemVolume))) return entry;
  if (!entry.sameName) setNetworks(rules.apps[entry.id], allow);
  return entry;
}

void Book::admit(std::string_view id) {
  if (programs.contains(id)) return;
  auto it = std::ranges::find_if(newPrograms, [&](const NewProgram& n) { return n.id == id && !n.sameName; });
  if (it == newPrograms.end()) return;
  std::string path = it->path;
  Answer(path, false);
}

}  // namespace windows::rampart
