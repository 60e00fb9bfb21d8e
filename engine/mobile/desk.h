#pragma once

// The admin service as the PC reaches it while its own tunnel is connected.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/stop.h"
#include "base/time.h"
#include "engine/mobile/link.h"
#include "platform/stream.h"

namespace engine::mobile {

class Desk {
 public:
  // address is a numeric address and port ("10.8.0.1:8443", "[fd00::1]:8443"); dial opens
  // the connections (the machine's own TCP in the service). Fails for any other address.
  // A stop ends every request of the Desk soon after it is asked for.
  static base::Result<Desk> Make(std::string_view address, platform::Dial dial, const base::Clock& clock,
                                 base::StopToken stop = {});

  // One request to the admin service: an encoded AskAnswer.
  std::string Ask(std::string_view method, std::string_view path, std::string_view body) const;
  // An encoded SpeedAnswer.
  std::string SpeedTest() const;
  // An encoded UpdateAnswer for the service's manifest against the running build's code.
  std::string CheckUpdate(std::string_view updateKey, int64_t currentCode) const;
  // Empty for success, else "old", "stopped" or "unverified".
  std::string DownloadNewer(std::string_view updateKey, const std::filesystem::path& target, int64_t currentCode) const;

 private:
  Desk(std::string address, platform::Dial dial, const base::Clock& clock, base::StopToken stop)
      : address_(std::move(address)), dial_(std::move(dial)), clock_(&clock), stop_(std::move(stop)) {}
  Link link(base::Duration timeLimit) const;

  std::string address_;
  platform::Dial dial_;
  const base::Clock* clock_;
  base::StopToken stop_;
};

}  // namespace engine::mobile
