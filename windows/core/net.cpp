#include "windows/core/net.h"

#include "engine/mobile/answers.h"
#include "engine/mobile/ask_once.h"
#include "engine/mobile/desk.h"
#include "engine/mobile/enrol.h"
#include "engine/mobile/paths.h"
#include "engine/mobile/site.h"
#include "engine/mobile/verify.h"

namespace windows::core {
namespace {

namespace mobile = engine::mobile;

// The admin service's address as the engine takes it: a numeric address and port, else
// nothing, so that a host name is never dialled.
std::optional<mobile::Desk> desk(std::string_view service, const platform::Dial& dial, const base::Clock& clock,
                                 const base::StopToken& stop) {
  auto d = mobile::Desk::Make(service, dial, clock, stop);
  if (!d) return std::nullopt;
  return std::move(*d);
}

std::optional<mobile::Site> site(std::string_view address, const base::Clock& clock,
                                 const std::shared_ptr<platform::http::Client>& https, const base::StopToken& stop) {
  auto base = mobile::SiteBase(address);
  if (!base) return std::nullopt;
  return mobile::Site(*base, std::string(mobile::paths::kWindowsKind), clock, https, stop);
}

}  // namespace

std::string Net::Ask(std::string_view service, std::string_view method, std::string_view path, std::string_view body) {
  auto d = desk(service, dial_, clock_, stop_);
  return d ? d->Ask(method, path, body) : std::string(mobile::kAskOnceFailed);
}

std::string Net::AskOnce(std::string_view profile, std::string_view method, std::string_view path,
                         std::string_view body) {
  return mobile::AskOnce(profile, method, path, body, clock_, stop_);
}

std::string Net::CheckInvite(std::string_view link) { return mobile::CheckInvite(link, clock_.Now()); }

std::string Net::CheckUpdate(std::string_view service, std::string_view key, int64_t code) {
  auto d = desk(service, dial_, clock_, stop_);
  return d ? d->CheckUpdate(key, code) : std::string(mobile::kUpdateOffline);
}

std::string Net::DownloadUpdate(std::string_view service, std::string_view key, std::string_view target, int64_t code) {
  auto d = desk(service, dial_, clock_, stop_);
  auto file = localTarget(target);
  return d && file ? d->DownloadNewer(key, *file, code) : std::string(mobile::kStopped);
}

base::Result<Enrolment> Net::Enrol(std::string_view link, std::string_view deviceKey, std::string_view name) {
  auto started = mobile::StartEnrol(link, deviceKey, name, "windows", clock_, stop_);
  if (!started) return base::Fail(started.error());
  std::shared_ptr<mobile::Enrolment> e = std::move(*started);
  Enrolment out;
  out.Profile = e->Profile();
  // Confirming tells the service only when the profile was stored; either way the
  // enrolment's tunnel closes, and a second call finds nothing left to close.
  out.Confirm = [e](bool stored) {
    if (stored) {
      e->Confirm();
    } else {
      e->Close();
    }
  };
  return out;
}

base::Result<std::string> Net::NewDeviceKey() { return mobile::NewDeviceKey(); }

std::string Net::SiteCheck(std::string_view address, std::string_view key, int64_t code) {
  auto s = site(address, clock_, https_, stop_);
  return s ? s->CheckUpdate(key, code) : std::string(mobile::kUpdateOffline);
}

std::string Net::SiteDownload(std::string_view address, std::string_view key, std::string_view target, int64_t code) {
  auto s = site(address, clock_, https_, stop_);
  auto file = localTarget(target);
  return s && file ? s->DownloadNewer(key, *file, code) : std::string(mobile::kStopped);
}

std::string Net::SpeedTest(std::string_view service) {
  auto d = desk(service, dial_, clock_, stop_);
  return d ? d->SpeedTest() : std::string(mobile::kSpeedFailed);
}

std::optional<std::filesystem::path> Net::localTarget(std::string_view windowsPath) const {
  if (!local_) return std::filesystem::path(std::string(windowsPath));
  auto local = local_(windowsPath);
  if (!local) return std::nullopt;
  return std::filesystem::path(*local);
}

bool Net::Verify(std::string_view publicKey, std::string_view text, std::string_view signature) {
  return mobile::VerifyText(publicKey, text, signature);
}

}  // namespace windows::core
