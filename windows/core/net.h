#pragma once

// The core's one Asker: every operation hands its texts to the network engine's clients,
// each made for the one call, and answers an unusable address with the operation's fixed
// failed form at once, without dialling. It holds no lock and no state of its own, so any
// task may call it at any time; the core calls the slow operations with its lock released.

#include <memory>

#include "platform/http/message.h"
#include "platform/stream.h"
#include "windows/core/host.h"

namespace windows::core {

class Net final : public Asker {
 public:
  // `dial` opens the machine's own TCP connections (the PC's tunnel carries those to the
  // admin service); `https` reaches the download site; the clock gives every deadline and
  // must outlive the Net.
  Net(const base::Clock& clock, platform::Dial dial, std::shared_ptr<platform::http::Client> https)
      : clock_(clock), dial_(std::move(dial)), https_(std::move(https)) {}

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
  std::string SiteDownload(std::string_view site, std::string_view key, std::string_view target,
                           int64_t code) override;
  std::string SpeedTest(std::string_view service) override;
  bool Verify(std::string_view publicKey, std::string_view text, std::string_view signature) override;

 private:
  const base::Clock& clock_;
  const platform::Dial dial_;
  const std::shared_ptr<platform::http::Client> https_;
};

}  // namespace windows::core
