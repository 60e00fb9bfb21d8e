#pragma once

// The core's one Asker: every operation hands its texts to the network engine's clients,
// each made for the one call, and answers an unusable address with the operation's fixed
// failed form at once, without dialling. It holds no lock and no state of its own, so any
// task may call it at any time; the core calls the slow operations with its lock released.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/stop.h"
#include "platform/http/message.h"
#include "platform/stream.h"
#include "windows/core/host.h"

namespace windows::core {

// Where a Windows path of the download's target lies on this machine: the path itself on
// Windows, the stand-in PC's file elsewhere; a failure leaves the download stopped.
using LocalPath = std::function<base::Result<std::string>(std::string_view windowsPath)>;

class Net final : public Asker {
 public:
  // `dial` opens the machine's own TCP connections (the PC's tunnel carries those to the
  // admin service); `https` reaches the download site; the clock gives every deadline. The
  // clock must outlive the Net. Once `stop` is asked for, every call under way ends soon with
  // its failed form and writes nothing more. Without `local` the download's target is opened
  // as given.
  Net(const base::Clock& clock, platform::Dial dial, std::shared_ptr<platform::http::Client> https,
      base::StopToken stop = {}, LocalPath local = {})
      : clock_(clock),
        dial_(std::move(dial)),
        https_(std::move(https)),
        stop_(std::move(stop)),
        local_(std::move(local)) {}

  std::string Ask(std::string_view service, std::string_view method, std::string_view path,
                  std::string_view body) override;
  std::string AskOnce(std::string_view profile, std::string_view method, std::string_view path,
                      std::string_view body) override;
  std::string CheckInvite(std::string_view link) override;
  std::string CheckUpdate(std::string_view service, std::string_view key, int64_t code) override;
  std::string DownloadUpdate(std::string_view service, std::string_view key, std::string_view target,
                             int64_t code) override;
  base::Result<Enrolment> Enrol(std::string_view link, std::string_view deviceKey, std::string_view name) override;
  base::Result<std::string> NewDeviceKey() override;
  std::string SiteCheck(std::string_view site, std::string_view key, int64_t code) override;
  std::string SiteDownload(std::string_view site, std::string_view key, std::string_view target, int64_t code) override;
  std::string SpeedTest(std::string_view service) override;
  bool Verify(std::string_view publicKey, std::string_view text, std::string_view signature) override;

 private:
  const base::Clock& clock_;
  const platform::Dial dial_;
  const std::shared_ptr<platform::http::Client> https_;
  const base::StopToken stop_;
  const LocalPath local_;
  // The target as the engine opens it; nothing when it cannot be placed.
  std::optional<std::filesystem::path> localTarget(std::string_view windowsPath) const;
};

}  // namespace windows::core
