#pragma once

// Programs that start with Windows. Switching one works the way Task Manager does: its Run value
// or Startup-folder file stays untouched, and a StartupApproved value marks it on or off.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json_fields.h"
#include "base/time.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "windows/clean/user.h"

namespace windows::clean {

struct Startup {
  std::string ID;        // the location key, "|" and the value or file name
  std::string Name;      // the value name, or the file name without its extension
  std::string Command;   // the Run value's text as stored, or the file's full path
  std::string Where;     // the location key
  bool On = false;       // starts with Windows
  bool Locked = false;   // cannot be switched here
  bool Machine = false;  // starts for every user

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("id", &Startup::ID),
                      Field("name", &Startup::Name),
                      Field("command", &Startup::Command),
                      Field("where", &Startup::Where),
                      Field("on", &Startup::On),
                      Field("locked", &Startup::Locked, Omit::Empty),
                      Field("machine", &Startup::Machine, Omit::Empty)};
  }
};

// One place that programs start from.
struct StartupLocation {
  std::string_view key;          // "user-run", "machine-folder"...
  platform::Hive hive;           // where the entries and their StartupApproved values are
  std::string_view runKey;       // the Run key; empty for a folder location
  platform::KnownFolder folder;  // the Startup folder of a folder location (unused for Run keys)
  std::string_view approved;     // the StartupApproved subkey
  bool machine;                  // starts for every user
};

// The five locations, in the order they are listed.
std::span<const StartupLocation> StartupLocations();
// The location of the key; nothing for an unknown key.
const StartupLocation* FindStartupLocation(std::string_view key);

// Every startup entry, sorted by name ignoring case, then by id.
std::vector<Startup> StartupList(const Machine& machine);

// Switches the entry on or off. allowMachine: the caller may switch the entries that start for
// every user, and only those. A refusal is a sentence for the user and changes nothing.
base::Result<> SetStartup(const Machine& machine, std::string_view id, bool on, bool allowMachine);

// Whether the entry of the location is on: it is, unless its StartupApproved value is there,
// not empty, and its first byte odd.
bool Approved(const Machine& machine, std::string_view where, std::string_view name);

// The StartupApproved value: 02 and eleven zero bytes when on; 03, three zero bytes and the
// time as a little-endian FILETIME when off.
std::vector<uint8_t> ApprovedValue(bool on, base::Time now);

// Windows Security's tray program and Corvane itself always start with Windows.
bool IsLocked(std::string_view name, std::string_view command);

// The Startup folder of "user-folder" or "machine-folder"; empty for any other key or when the
// shell does not know it.
std::string StartupFolder(const Machine& machine, std::string_view where);

struct IdParts {
  std::string key;   // before the first "|"
  std::string name;  // after it
};
// Both parts empty when there is no "|".
IdParts SplitID(std::string_view id);

}  // namespace windows::clean
