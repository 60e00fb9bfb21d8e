// The PC-safety check, its fixes and the USB-stick scans. Checks and fixes run in the
// request's own task outside the core lock, taking it only to decide who may change the
// whole PC; each scan runs in a task of its own and takes the core lock only to post its
// notice. The tick's USB step notices sticks that were plugged in since the last tick.

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "windows/core/core.h"
#include "windows/secure/fixes.h"

namespace windows::core {

namespace {

constexpr std::string_view FixRefused =
    "Only this PC's admin, with the settings open, can change this for the whole PC.";
constexpr std::string_view NotOurFix = "That change is not one Corvane makes.";
constexpr std::string_view FixFailed = "Windows did not make the change. Try again, or make it in Windows Security.";
constexpr std::string_view FixDone = "Done. The check ran again.";
constexpr std::string_view CheckFailed = "The PC safety check could not run: Windows did not answer.";
constexpr std::string_view ScanStarted =
    "Microsoft Defender is scanning the USB stick. Windows Security shows what it finds.";
constexpr std::string_view ScanFailed =
    "Microsoft Defender could not scan the stick. Open Windows Security and scan it there.";

base::json::Raw raw(const secure::SecureView& view) { return {base::json::Encode(view)}; }

}  // namespace

base::Result<std::optional<secure::SecureView>> Core::runSecure() {
  if (!h_.Secure) return std::nullopt;
  std::lock_guard one(checks_.running);
  auto text = h_.Secure();
  if (!text) return base::Fail(text.error());
  auto probe = secure::Parse(*text);
  if (!probe) return base::Fail(probe.error());
  secure::SecureView view;
  for (secure::Finding& f : secure::Check(now(), *probe)) view.Lines.push_back(std::move(f));
  view.Look =
      std::count_if(view.Lines.begin(), view.Lines.end(), [](const secure::Finding& f) { return f.State == "look"; });
  view.When = now();
  return view;
}

Reply Core::secureCheck() {
  auto view = runSecure();
  if (!view) return Answer(false, std::string(CheckFailed));
  Reply r = Answer(true);
  if (*view) r.Secure = raw(**view);
  return r;
}

Reply Core::secureFix(const Request& request) {
  if (!mayChangeWindows()) return Answer(false, std::string(FixRefused));
  auto command = secure::FixCommand(request.Text);
  if (!command || !h_.SecureFix) return Answer(false, std::string(NotOurFix));
  if (!h_.SecureFix(*command)) return Answer(false, std::string(FixFailed));
  Reply r = Answer(true, std::string(FixDone));
  if (auto view = runSecure(); view && *view) r.Secure = raw(**view);
  return r;
}

// No permission applies: scanning changes nothing.
Reply Core::usbScan(const Request& request) {
  auto drive = secure::Drive(request.Text);
  if (!drive || !h_.SecureFix) return Answer(false, std::string(ScanFailed));
  scanStick(std::move(*drive));
  return Answer(true, std::string(ScanStarted));
}

void Core::scanStick(std::string drive) {
  checks_.scans.Start([this, drive = std::move(drive)] {
    base::Result<> scanned = h_.SecureFix(secure::ScanCommand(drive));
    Locked([&](Core& c) {
      if (c.stopped_) return 0;
      c.notify(scanned ? "Microsoft Defender finished scanning the USB stick " + drive +
                             ". Windows Security shows anything it found."
                       : std::string(ScanFailed));
      return 0;
    });
  });
}

// Sticks in the PC when the service starts are taken as seen; a stick pulled and plugged
// in again is new again.
void Core::usbCare() {
  if (!h_.Removable) return;
  std::vector<std::string> present;
  for (const std::string& drive : h_.Removable()) present.push_back(base::AsciiUpper(drive));
  std::vector<std::string> plugged;
  {
    std::lock_guard lk(checks_.sticks);
    if (checks_.primed) {
      std::copy_if(present.begin(), present.end(), std::back_inserter(plugged), [&](const std::string& d) {
        return std::find(checks_.seen.begin(), checks_.seen.end(), d) == checks_.seen.end();
      });
    }
    checks_.seen = std::move(present);
    checks_.primed = true;
  }
  for (const std::string& drive : plugged) {
    if (book_.usbScan && secure::Drive(drive) && h_.SecureFix) {
      notify("A USB stick was plugged in (" + drive + "). Microsoft Defender is scanning it first.");
      scanStick(drive);
    } else {
      notify("A USB stick was plugged in (" + drive +
             "). Scan it with Microsoft Defender before opening its files: Health, PC safety.");
    }
  }
}

}  // namespace windows::core
