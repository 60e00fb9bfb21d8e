#pragma once

// Which programs the user has had in front of them, kept in seen.json together with the one
// step of undo that Quick start and Sort each keep. The tray reports the foreground program
// every few seconds; the record is written at most every two minutes for sightings, at once
// for every apply and undo.

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json_fields.h"
#include "base/time.h"
#include "engine/rules/set.h"

namespace windows::core {

struct SeenFile {
  base::Time Since;                    // the first sighting; the zero time until then
  base::Map<base::Time> Last;          // program ID -> its last sighting
  base::Map<engine::rules::App> Undo;  // rule entries as they were before the last Quick start
  base::Time UndoAt;                   // when that Quick start was applied
  base::Map<std::string> SortUndo;     // groups as they were before the last Sort

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("since", &SeenFile::Since), Field("last", &SeenFile::Last),
                      Field("undo", &SeenFile::Undo, Omit::Empty), Field("undoAt", &SeenFile::UndoAt),
                      Field("sortUndo", &SeenFile::SortUndo, Omit::Empty)};
  }
};

inline constexpr std::string_view SeenFileName = "seen.json";
inline constexpr size_t MaxSeen = 2000;
inline constexpr size_t MaxSightingBytes = 200;
// Sightings come every few seconds; writing each would wear the disk for nothing.
inline constexpr base::Duration SeenSaveEvery = base::seconds(120);

// The refusals that Quick start and Sort share.
inline constexpr std::string_view TickFirst = "Tick at least one program.";
inline constexpr std::string_view NothingToUndo = "There is nothing to undo.";

// The record with nothing seen and nothing to undo.
SeenFile EmptySeen();
// The saved record, or the empty one when the text cannot be read or has no sightings map.
SeenFile ReadSeen(const base::Result<std::string>& text);
// The program ID a sighting names: trimmed and in lower case; empty when it is no "win:" ID
// or longer than MaxSightingBytes.
std::string SightedID(std::string_view text);
// Records the sighting and, beyond MaxSeen programs, forgets the one seen longest ago.
void Sight(SeenFile& seen, const std::string& id, base::Time now);

}  // namespace windows::core
