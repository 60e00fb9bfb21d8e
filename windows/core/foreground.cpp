// Foreground sightings: the tray's `seen` reports go into seen.json's map of last sightings,
// which Quick start reads to tell programs in use from programs that only go online.

#include "windows/core/foreground.h"

#include "base/json.h"
#include "base/text.h"
#include "windows/core/core.h"

namespace windows::core {

SeenFile EmptySeen() {
  SeenFile f;
  f.Last.Make();
  return f;
}

SeenFile ReadSeen(const base::Result<std::string>& text) {
  if (!text) return EmptySeen();
  auto f = base::json::Decode<SeenFile>(*text);
  if (!f || !f->Last.Made()) return EmptySeen();
  return std::move(*f);
}

std::string SightedID(std::string_view text) {
  std::string id = base::AsciiLower(base::TrimSpace(text));
  if (!id.starts_with("win:") || id.size() > MaxSightingBytes) return {};
  return id;
}

// One linear pass per sighting beyond the cap: 2,000 entries every few seconds costs nothing
// next to the pipe round trip that brought the sighting.
void Sight(SeenFile& seen, const std::string& id, base::Time now) {
  if (seen.Since.IsZero()) seen.Since = now;
  seen.Last[id] = now;
  if (seen.Last.size() <= MaxSeen) return;
  auto oldest = seen.Last.end();
  for (auto it = seen.Last.begin(); it != seen.Last.end(); ++it) {
    if (it->second < now && (oldest == seen.Last.end() || it->second < oldest->second)) oldest = it;
  }
  if (oldest != seen.Last.end()) seen.Last.erase(oldest);
}

void Core::loadSeen() { seen_ = ReadSeen(h_.Read(SeenFileName, Sealed::No)); }

// A failed write is left for the next save, which writes the whole record again.
void Core::saveSeen(base::Time now) {
  (void)h_.Write(SeenFileName, base::json::Encode(seen_), Sealed::No);
  seenDirty_ = false;
  seenSaved_ = now;
}

void Core::markSeen(std::string_view text, base::Time now) {
  std::string id = SightedID(text);
  if (id.empty()) return;
  Sight(seen_, id, now);
  seenDirty_ = true;
  // A clock set back would otherwise hold every sighting in memory until it caught up again.
  if (now - seenSaved_ >= SeenSaveEvery || now < seenSaved_) saveSeen(now);
}

}  // namespace windows::core
