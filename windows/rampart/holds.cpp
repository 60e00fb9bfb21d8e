#include "windows/rampart/holds.h"

#include <algorithm>

namespace windows::rampart {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int kHoldWeight = 13;
constexpr std::array<uint16_t, 3> kSvchostUpdatePorts = {80, 443, 7680};
// The name that stands for the service host in the set of what is blocked already.
constexpr std::string_view kSvchostName = "svchost";

bool namesUpdater(std::string_view id) {
  if (id.starts_with("win:")) id.remove_prefix(4);
  return id.find("update") != std::string_view::npos || id.find("upgrade") != std::string_view::npos;
}

Filter holdBlock(std::string key, std::string_view app, uint16_t port) {
  Filter f;
  f.Key = std::move(key);
  f.Permit = false;
  f.Weight = kHoldWeight;
  f.App = std::string(app);
  f.RemotePort = port;
  f.Note = "hold";
  return f;
}

void place(UpdaterKinds& out, PathSet& placed, std::string_view kind, const std::vector<std::string>& paths) {
  auto& list = out[std::string(kind)];
  for (const auto& path : paths) {
    if (placed.insert(path).second) list.push_back(path);
  }
}

}  // namespace

bool HeldNow(const Book& book, std::string_view kind, base::Time now) {
  return book.held.contains(kind) && !(now < book.updatesUntil);
}

int64_t HeldDays(const Book& book, std::string_view kind, base::Time now) {
  auto it = book.held.find(kind);
  if (it == book.held.end()) return -1;
  const base::Time since = it->second;
  if (now <= since) return 0;
  // Seconds apart, rounded down, so that even the zero time read from a file cannot overflow.
  int64_t secs = now.Unix() - since.Unix();
  if (now.Nanos() < since.Nanos()) --secs;
  return secs / kSecondsPerDay;
}

std::vector<std::string> BookUpdaters(const Book& book) {
  std::vector<std::string> out;
  for (const auto& [id, program] : book.programs) {
    if (!namesUpdater(id)) continue;
    for (const auto& path : program.paths) {
      if (!book.IsSystem(path)) out.push_back(path);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> OtherUpdaters(const Book& book, const PathSet& placed) {
  std::vector<std::string> out = BookUpdaters(book);
  std::erase_if(out, [&](const std::string& path) { return placed.contains(path); });
  return out;
}

UpdaterKinds UpdaterPaths(const Book& book, const UpdaterKinds& found) {
  return UpdaterPaths(BookUpdaters(book), found);
}

UpdaterKinds UpdaterPaths(const std::vector<std::string>& bookUpdaters, const UpdaterKinds& found) {
  UpdaterKinds out;
  PathSet placed;
  // A path listed under two kinds stays under the first in the Updates page's order.
  for (const auto& kind : HoldKinds) {
    if (auto it = found.find(kind.kind); it != found.end()) place(out, placed, kind.kind, it->second);
  }
  for (const auto& [kind, paths] : found) {
    if (!out.contains(kind)) place(out, placed, kind, paths);
  }
  auto& other = out["other"];
  for (const auto& path : bookUpdaters) {
    if (!placed.contains(path)) other.push_back(path);
  }
  return out;
}

std::vector<Filter> holdFilters(const Book& book, base::Time now, PathSet& blocked, std::string_view svchost,
                                const UpdaterKinds& found) {
  std::vector<Filter> out;
  UpdaterKinds paths = UpdaterPaths(book, found);
  for (const auto& kind : HoldKinds) {
    if (!HeldNow(book, kind.kind, now)) continue;
    if (kind.kind == "windows" && !svchost.empty() && !blocked.contains(kSvchostName)) {
      for (uint16_t port : kSvchostUpdatePorts) {
        out.push_back(holdBlock("p:hold:svchost:" + std::to_string(port), svchost, port));
      }
    }
    auto it = paths.find(kind.kind);
    if (it == paths.end()) continue;
    for (const auto& path : it->second) {
      if (!blocked.insert(path).second) continue;
      out.push_back(holdBlock("p:hold:" + path, path, 0));
    }
  }
  return out;
}

}  // namespace windows::rampart
