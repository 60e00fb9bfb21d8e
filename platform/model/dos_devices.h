#pragma once

// The DOS device table of the stand-in PC (devices.json): each drive letter with the device
// names it stands for, the current one first. A fresh PC maps C: to \Device\HarddiskVolume3.
// The filtering platform's application identifier of a file is the device of its drive and the
// rest of its path, all in lower case; a missing file or an unmapped drive is refused.

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_devices.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

class ModelDosDevices final : public platform::DosDevices {
 public:
  explicit ModelDosDevices(StandInPc pc);

  base::Result<std::vector<std::string>> Query(std::string_view drive) const override;
  base::Result<std::string> AppId(std::string_view file) const override;

  // Maps the drive letter ("D:") to the device names, or unmaps it with none.
  base::Result<> Map(std::string_view drive, std::vector<std::string> devices);

 private:
  std::string stateFile() const;
  StandInPc pc_;
};

}  // namespace platform::model
