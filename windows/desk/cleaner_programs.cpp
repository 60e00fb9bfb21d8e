// Programs as the clean-up page shows them: startup entries (those that start for everyone
// switched by the service), installed programs and their uninstallers, and Windows' settings
// pages.
#include "windows/clean/apps.h"
#include "windows/clean/open.h"
#include "windows/clean/startup.h"
#include "windows/desk/cleaner.h"
#include "windows/desk/service_call.h"

namespace windows::desk {
namespace {

// Entries that start for every user, which only the service may switch.
bool startsForEveryone(std::string_view kind) {
  return kind == "machine-run" || kind == "machine-run32" || kind == "machine-folder";
}

}  // namespace

CleanReply Cleaner::startupList(const core::Request&) {
  CleanReply answer = Done();
  answer.Startup = clean::StartupList(parts_.machine);
  return answer;
}

CleanReply Cleaner::startupSet(const core::Request& r) {
  if (startsForEveryone(clean::SplitID(r.ID).key)) {
    auto service = AskService(*parts_.pipes, kStartupWait, r);
    if (!service) {
      return Refused("The service did not answer. Programs that start for everyone cannot be changed now.");
    }
    CleanReply answer;
    static_cast<core::Reply&>(answer) = std::move(*service);
    answer.State.reset();
    answer.Startup = clean::StartupList(parts_.machine);
    return answer;
  }
  if (auto set = clean::SetStartup(parts_.machine, r.ID, r.On, false); !set) return Refused(set.error().What());
  CleanReply answer = Done(r.On ? "It starts with Windows again." : "It no longer starts with Windows.");
  answer.Startup = clean::StartupList(parts_.machine);
  return answer;
}

CleanReply Cleaner::appsList(const core::Request&) {
  CleanReply answer = Done();
  answer.Apps = clean::Apps(parts_.machine);
  return answer;
}

CleanReply Cleaner::uninstall(const core::Request& r) {
  if (auto started = clean::Uninstall(parts_.machine, r.ID); !started) return Refused(started.error().What());
  return Done("The program's own uninstaller is open. Follow its steps.");
}

CleanReply Cleaner::openSettings(const core::Request& r) {
  if (!clean::Open(parts_.machine, r.Text)) return Refused("Windows could not open its settings page.");
  return Done();
}

}  // namespace windows::desk
