#include "windows/clean/startup.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "platform/winpath.h"
#include "windows/clean/safety.h"

namespace windows::clean {
namespace {

using platform::Hive;
using platform::KnownFolder;

constexpr std::string_view kApprovedRoot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";

constexpr std::array<StartupLocation, 5> kLocations{{
    {"user-run", Hive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", KnownFolder::Startup, "Run",
     false},
    {"machine-run", Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", KnownFolder::Startup,
     "Run", true},
    {"machine-run32", Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
     KnownFolder::Startup, "Run32", true},
    {"user-folder", Hive::CurrentUser, "", KnownFolder::Startup, "StartupFolder", false},
    {"machine-folder", Hive::LocalMachine, "", KnownFolder::CommonStartup, "StartupFolder", true},
}};

constexpr std::string_view kCannotChange = "This startup entry cannot be changed here.";
constexpr std::string_view kGone = "This program no longer starts with Windows.";
constexpr std::string_view kAlways = "Windows Security and Corvane always start with Windows.";
constexpr std::string_view kWindowsRefused = "Windows did not allow the change.";

// 100-nanosecond steps from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeAtUnixZero = 116'444'736'000'000'000;

bool isFolderLocation(const StartupLocation& loc) { return loc.runKey.empty(); }

std::string approvedKey(const StartupLocation& loc) { return std::string(kApprovedRoot) + std::string(loc.approved); }

// The file name without its extension (from the last dot on).
std::string_view stem(std::string_view fileName) {
  size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? fileName : fileName.substr(0, dot);
}

void addRunEntries(const Machine& machine, const StartupLocation& loc, std::vector<Startup>& out) {
  if (machine.registry == nullptr) return;
  auto names = machine.registry->ValueNames(loc.hive, loc.runKey);
  if (!names) return;
  for (const auto& name : *names) {
    if (name.empty()) continue;
    auto command = machine.registry->GetText(loc.hive, loc.runKey, name);
    if (!command) continue;
    out.push_back({.ID = std::string(loc.key) + "|" + name,
                   .Name = name,
                   .Command = *command,
                   .Where = std::string(loc.key),
                   .On = Approved(machine, loc.key, name),
                   .Locked = IsLocked(name, *command),
                   .Machine = loc.machine});
  }
}

void addFolderEntries(const Machine& machine, const StartupLocation& loc, std::vector<Startup>& out) {
  std::string folder = StartupFolder(machine, loc.key);
  if (folder.empty() || machine.files == nullptr) return;
  auto entries = machine.files->List(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (entry.info.type == platform::FileType::Folder || base::AsciiLower(entry.name) == "desktop.ini") continue;
    std::string name(stem(entry.name));
    out.push_back({.ID = std::string(loc.key) + "|" + entry.name,
                   .Name = name,
                   .Command = platform::winpath::Join(folder, entry.name),
                   .Where = std::string(loc.key),
                   .On = Approved(machine, loc.key, entry.name),
                   .Locked = IsLocked(name, entry.name),
                   .Machine = loc.machine});
  }
}

}  // namespace

std::span<const StartupLocation> StartupLocations() { return kLocations; }

const StartupLocation* FindStartupLocation(std::string_view key) {
  for (const auto& loc : kLocations) {
    if (loc.key == key) return &loc;
  }
  return nullptr;
}

std::vector<Startup> StartupList(const Machine& machine) {
  std::vector<Startup> out;
  for (const auto& loc : kLocations) {
    if (isFolderLocation(loc)) {
      addFolderEntries(machine, loc, out);
    } else {
      addRunEntries(machine, loc, out);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Startup& a, const Startup& b) {
    std::string la = base::AsciiLower(a.Name);
    std::string lb = base::AsciiLower(b.Name);
    if (la != lb) return la < lb;
    return a.ID < b.ID;
  });
  return out;
}

base::Result<> SetStartup(const Machine& machine, std::string_view id, bool on, bool allowMachine) {
  IdParts parts = SplitID(id);
  const StartupLocation* loc = FindStartupLocation(parts.key);
  if (loc == nullptr || parts.name.empty() || loc->machine != allowMachine)
    return base::Fail(std::string(kCannotChange));
  const std::string& name = parts.name;
  std::string command;
  if (isFolderLocation(*loc)) {
    // Only a file right inside the folder: a name may not climb out of it.
    if (name.find_first_of("\\/") != std::string::npos) return base::Fail(std::string(kCannotChange));
    std::string folder = StartupFolder(machine, loc->key);
    if (folder.empty() || machine.files == nullptr) return base::Fail(std::string(kGone));
    auto info = Plain(*machine.files, platform::winpath::Join(folder, name));
    if (!info || info->type == platform::FileType::Folder) return base::Fail(std::string(kGone));
  } else {
    if (machine.registry == nullptr) return base::Fail(std::string(kGone));
    auto text = machine.registry->GetText(loc->hive, loc->runKey, name);
    if (!text) return base::Fail(std::string(kGone));
    command = std::move(*text);
  }
  if (IsLocked(stem(name), command) || IsLocked(name, command)) return base::Fail(std::string(kAlways));
  if (machine.registry == nullptr) return base::Fail(std::string(kWindowsRefused));
  base::Time now = machine.clock != nullptr ? machine.clock->Now() : base::Time();
  Hive hive = allowMachine ? Hive::LocalMachine : Hive::CurrentUser;
  if (!machine.registry->SetBinary(hive, approvedKey(*loc), name, ApprovedValue(on, now))) {
    return base::Fail(std::string(kWindowsRefused));
  }
  return {};
}

bool Approved(const Machine& machine, std::string_view where, std::string_view name) {
  const StartupLocation* loc = FindStartupLocation(where);
  if (loc == nullptr || machine.registry == nullptr) return true;
  auto value = machine.registry->GetBinary(loc->hive, approvedKey(*loc), name);
  if (!value || value->empty()) return true;
  return ((*value)[0] & 1) == 0;
}

std::vector<uint8_t> ApprovedValue(bool on, base::Time now) {
  std::vector<uint8_t> value(12, 0);
  value[0] = on ? 0x02 : 0x03;
  if (on) return value;
  int64_t ticks = now.Unix() * 10'000'000 + now.Nanos() / 100 + kFileTimeAtUnixZero;
  auto fileTime = static_cast<uint64_t>(std::max<int64_t>(ticks, 0));
  for (int i = 0; i < 8; ++i) value[4 + i] = static_cast<uint8_t>(fileTime >> (8 * i));
  return value;
}

bool IsLocked(std::string_view name, std::string_view command) {
  std::string n = base::AsciiLower(name);
  std::string c = base::AsciiLower(command);
  return n == "securityhealth" || c.find("securityhealthsystray.exe") != std::string::npos || n == "corvane" ||
         c.find("\\corvane\\corvane.exe") != std::string::npos;
}

std::string StartupFolder(const Machine& machine, std::string_view where) {
  const StartupLocation* loc = FindStartupLocation(where);
  if (loc == nullptr || !isFolderLocation(*loc)) return {};
  return Known(machine, loc->folder);
}

IdParts SplitID(std::string_view id) {
  size_t bar = id.find('|');
  if (bar == std::string_view::npos) return {};
  return {std::string(id.substr(0, bar)), std::string(id.substr(bar + 1))};
}

}  // namespace windows::clean
