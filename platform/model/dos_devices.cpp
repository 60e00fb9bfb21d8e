#include "platform/model/dos_devices.h"

#include "base/json.h"
#include "platform/model/state_file.h"
#include "platform/model/state_lock.h"
#include "platform/winpath.h"

namespace platform::model {
namespace {

using Table = base::Map<base::List<std::string>>;

struct devices {
  Table drives;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("drives", &devices::drives)};
  }
};

base::Result<devices> load(const std::string& file) {
  auto text = ReadState(file);
  if (!text) {
    if (!text.error().IsNotFound()) return base::Fail(base::Wrap("devices", text.error()));
    devices fresh;
    fresh.drives["C:"] = base::List<std::string>{"\\Device\\HarddiskVolume3"};
    return fresh;
  }
  auto d = base::json::Decode<devices>(*text);
  if (!d) return base::Fail(base::Wrap("devices", d.error()));
  return d;
}

base::Result<std::string> driveKey(std::string_view drive) {
  if (drive.size() != 2 || drive[1] != ':') return base::Fail("devices: not a drive letter: " + std::string(drive));
  char c = drive[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return base::Fail("devices: not a drive letter: " + std::string(drive));
  return std::string{c, ':'};
}

}  // namespace

ModelDosDevices::ModelDosDevices(StandInPc pc) : pc_(std::move(pc)) {}

std::string ModelDosDevices::stateFile() const { return pc_.StatePath("devices.json"); }

base::Result<std::vector<std::string>> ModelDosDevices::Query(std::string_view drive) const {
  auto k = driveKey(drive);
  if (!k) return base::Fail(k.error());
  StateLock lock(stateFile());
  auto d = load(stateFile());
  if (!d) return base::Fail(d.error());
  auto it = d->drives.find(*k);
  if (it == d->drives.end() || it->second.empty()) {
    return base::Fail(base::NotFound("devices: the system cannot find the file specified"));
  }
  return std::vector<std::string>(it->second.begin(), it->second.end());
}

base::Result<std::string> ModelDosDevices::AppId(std::string_view file) const {
  if (!winpath::IsAbs(file) || winpath::Volume(file).size() != 2) {
    return base::Fail("devices: the file name is not a drive path");
  }
  std::string clean = winpath::Clean(file);
  auto device = Query(winpath::Volume(clean));
  if (!device) return base::Fail(device.error());
  auto host = pc_.FoldedHostPath(clean);
  std::error_code ec;
  if (!host || !std::filesystem::exists(std::filesystem::status(HostFsPath(*host), ec)) ||
      std::filesystem::is_directory(std::filesystem::status(HostFsPath(*host), ec))) {
    return base::Fail(base::NotFound("devices: the system cannot find the file specified"));
  }
  return winpath::Lower(device->front() + clean.substr(2));
}

base::Result<> ModelDosDevices::Map(std::string_view drive, std::vector<std::string> names) {
  auto k = driveKey(drive);
  if (!k) return base::Fail(k.error());
  StateLock lock(stateFile());
  auto d = load(stateFile());
  if (!d) return base::Fail(d.error());
  if (names.empty()) {
    d->drives.erase(*k);
  } else {
    d->drives[*k] = base::List<std::string>(std::move(names));
  }
  if (auto w = WriteState(stateFile(), base::json::Encode(*d)); !w) return base::Fail(base::Wrap("devices", w.error()));
  return {};
}

}  // namespace platform::model
