#include <algorithm>

#include "windows/rampart/book.h"

namespace windows::rampart {
namespace {

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// The rules speak of apps; the book's user sees programs.
std::string programWording(std::string why) {
  replaceAll(why, " apps ", " programs ");
  replaceAll(why, " app ", " program ");
  return why;
}

bool networkCore(std::string_view id) { return std::ranges::find(NetworkCoreIDs, id) != NetworkCoreIDs.end(); }

}  // namespace

Ruling Book::Decide(std::string_view id, base::Time now) const {
  if (blockAll) return {false, "Blocked: Block everything is on."};
  if (off) return {true, "Allowed: the firewall is switched off."};
  if (now < pausedUntil) {
    return {true, "Allowed: protection is paused until " + base::HourMinute(pausedUntil.In(now.Offset())) + "."};
  }
  if (!keepNetOff && networkCore(id)) {
    return {true, "Allowed: part of the network connection, which is kept always on."};
  }
  if (!programs.contains(id)) {
    return {false, "Blocked: this is a new program and new programs are blocked until you allow them."};
  }
  auto d = rules.Decide(id, State(now));
  if (d.verdict == engine::rules::Blocked) return {false, programWording(std::move(d.why))};
  return {true, vpnOn ? "Allowed through the VPN." : "Allowed."};
}

std::string Book::WhyStopped(std::string_view note, std::string_view id, std::string_view path, base::Time now) const {
  if (note == "sea") return "Blocked: At sea mode is on, so Windows updates are held back.";
  if (note == "hold") return "Blocked: updates of this kind are held on the Updates page.";
  if (note == "kill") return "Blocked: the VPN is on and this connection would have gone around it.";
  if (auto d = Decide(id, now); !d.allowed) return d.why;
  if (std::ranges::any_of(newPrograms, [&](const NewProgram& n) { return n.path == path; })) {
    return "Blocked: a program with this name is allowed, but this one is in another folder and waits under New "
           "programs.";
  }
  auto known = programs.find(id);
  if (known != programs.end() && std::ranges::find(known->second.paths, path) == known->second.paths.end()) {
    return "Blocked: a program with this name is allowed, but not from this folder.";
  }
  return "Blocked: this program was not allowed yet when it tried.";
}

}  // namespace windows::rampart
