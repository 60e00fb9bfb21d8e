#include "platform/model/drives.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "base/json.h"
#include "platform/model/state_file.h"
#include "platform/model/state_lock.h"

namespace platform::model {
namespace {

struct drive {
  std::string type;
  std::optional<int64_t> free;
  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("type", &drive::type), Field("free", &drive::free, Omit::Empty)};
  }
};

using Table = base::Map<drive>;

constexpr std::pair<std::string_view, DriveType> kTypeNames[] = {
    {"removable", DriveType::Removable}, {"fixed", DriveType::Fixed},     {"remote", DriveType::Remote},
    {"cdrom", DriveType::CdRom},         {"ramdisk", DriveType::RamDisk},
};

std::string_view typeName(DriveType type) {
  for (auto [name, t] : kTypeNames) {
    if (t == type) return name;
  }
  return "fixed";
}

base::Result<Table> decode(const std::string& file) {
  auto text = ReadState(file);
  if (!text) {
    if (!text.error().IsNotFound()) return base::Fail(base::Wrap("drives", text.error()));
    Table fresh;
    fresh["C:"] = drive{"fixed", std::nullopt};
    return fresh;
  }
  auto t = base::json::Decode<Table>(*text);
  if (!t) return base::Fail(base::Wrap("drives", t.error()));
  return t;
}

// The table as the file holds it now, decoded again only once the file was replaced, made or
// removed: the service asks for the removable drives at every tick, on most PCs while there
// is no file at all, which then costs one look at the file and no opening.
base::Result<Table> load(const std::string& file) {
  static std::mutex mu;
  static std::map<std::string, std::pair<FileStamp, Table>> known;
  FileStamp stamp = StampOf(file);
  {
    std::lock_guard g(mu);
    if (auto it = known.find(file); it != known.end() && it->second.first == stamp) return it->second.second;
  }
  auto t = decode(file);
  if (t && StampOf(file) == stamp) {
    std::lock_guard g(mu);
    known[file] = {stamp, *t};
  }
  return t;
}

// "E:" in capitals for a drive or its root folder ("e:", "E:\"), else nothing.
std::optional<std::string> letterOf(std::string_view text, bool root) {
  if (text.size() != (root ? 3u : 2u) || text[1] != ':' || (root && text[2] != '\\' && text[2] != '/')) {
    return std::nullopt;
  }
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  return std::string{c, ':'};
}

uint32_t lettersIn(const Table& table) {
  uint32_t mask = 0;
  for (const auto& [letter, d] : table) {
    if (auto l = letterOf(letter, false)) mask |= 1u << ((*l)[0] - 'A');
  }
  return mask;
}

// The kind the table gives the drive ("E:" in capitals).
DriveType typeIn(const Table& table, const std::string& letter) {
  auto it = table.find(letter);
  if (it == table.end()) return DriveType::NoRoot;
  return DriveTypeNamed(it->second.type).value_or(DriveType::Unknown);
}

}  // namespace

std::optional<DriveType> DriveTypeNamed(std::string_view name) {
  for (auto [n, t] : kTypeNames) {
    if (n == name) return t;
  }
  return std::nullopt;
}

ModelDrives::ModelDrives(StandInPc pc) : pc_(std::move(pc)) {}

std::string ModelDrives::stateFile() const { return pc_.StatePath("drives.json"); }

// The readers take no lock: the file is only ever replaced whole.
base::Result<uint32_t> ModelDrives::Letters() const {
  auto table = load(stateFile());
  if (!table) return base::Fail(table.error());
  return lettersIn(*table);
}

DriveType ModelDrives::TypeOf(std::string_view root) const {
  auto letter = letterOf(root, true);
  if (!letter) return DriveType::Unknown;
  auto table = load(stateFile());
  if (!table) return DriveType::Unknown;
  return typeIn(*table, *letter);
}

base::Result<std::vector<DriveKind>> ModelDrives::Kinds() const {
  auto table = load(stateFile());
  if (!table) return base::Fail(table.error());
  return KindsOf(lettersIn(*table), [&](char letter) { return typeIn(*table, std::string{letter, ':'}); });
}

base::Result<uint64_t> ModelDrives::FreeBytes(std::string_view root) const {
  auto letter = letterOf(root, true);
  if (!letter) return base::Fail("drives: the filename, directory name, or volume label syntax is incorrect");
  std::optional<drive> found;
  {
    StateLock lock(stateFile());
    auto table = load(stateFile());
    if (!table) return base::Fail(table.error());
    if (auto it = table->find(*letter); it != table->end()) found = it->second;
  }
  if (!found) return base::Fail(base::NotFound("drives: the system cannot find the path specified"));
  if (found->free) return static_cast<uint64_t>(std::max<int64_t>(0, *found->free));
  auto host = pc_.HostPath(*letter + "\\");
  if (!host) return base::Fail(host.error());
  // A drive whose folder was never made lies on the disk that holds the PC.
  std::error_code ec;
  auto space = std::filesystem::space(HostFsPath(*host), ec);
  if (ec) space = std::filesystem::space(HostFsPath(pc_.Root()), ec);
  if (ec) return base::Fail("drives: the device is not ready");
  return space.free;
}

base::Result<> ModelDrives::Plug(std::string_view driveName, DriveType type, std::optional<uint64_t> free) {
  auto letter = letterOf(driveName, false);
  if (!letter || type == DriveType::Unknown || type == DriveType::NoRoot) {
    return base::Fail("drives: not a drive: " + std::string(driveName));
  }
  auto host = pc_.HostPath(*letter + "\\");
  if (!host) return base::Fail(host.error());
  std::error_code ec;
  std::filesystem::create_directories(HostFsPath(*host), ec);
  if (ec) return base::Fail("drives: cannot make the drive's folder: " + ec.message());
  StateLock lock(stateFile());
  auto table = load(stateFile());
  if (!table) return base::Fail(table.error());
  std::optional<int64_t> fixed;
  if (free) fixed = static_cast<int64_t>(*free);
  (*table)[*letter] = drive{std::string(typeName(type)), fixed};
  return WriteState(stateFile(), base::json::Encode(*table));
}

base::Result<> ModelDrives::Pull(std::string_view driveName) {
  auto letter = letterOf(driveName, false);
  if (!letter) return base::Fail("drives: not a drive: " + std::string(driveName));
  StateLock lock(stateFile());
  auto table = load(stateFile());
  if (!table) return base::Fail(table.error());
  table->erase(*letter);
  table->Make();
  return WriteState(stateFile(), base::json::Encode(*table));
}

}  // namespace platform::model
