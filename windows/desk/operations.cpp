#include "windows/desk/operations.h"

#include <algorithm>

#include "windows/desk/cleaner.h"

namespace windows::desk {
namespace {

using Answer = CleanReply (Cleaner::*)(const core::Request&);

constexpr DeskOp local(std::string_view name, Answer answer) { return {name, answer, kUsualPatience, {}}; }

constexpr DeskOp waits(std::string_view name, int seconds, std::string_view why) {
  return {name, nullptr, base::seconds(seconds), why};
}

// Every change ends with the name filter laid again, and the core is held while Windows takes it.
constexpr std::string_view kNamePolicy = "lays the name filter's policy, which Windows may take up to 40 seconds over";

}  // namespace

std::span<const DeskOp> DeskOps() {
  static constexpr DeskOp kOps[] = {
      // Answered here, in the user's own process and rights.
      local("cleanScan", &Cleaner::cleanScan),
      local("cleanRun", &Cleaner::cleanRun),
      local("cleanProgress", &Cleaner::cleanProgress),
      local("cleanFiles", &Cleaner::cleanFiles),
      local("cleanOpen", &Cleaner::cleanOpen),
      local("cleanClose", &Cleaner::cleanClose),
      local("cleanSettings", &Cleaner::cleanSettings),
      local("cleanHistory", &Cleaner::cleanHistory),
      local("cleanSchedule", &Cleaner::cleanSchedule),
      local("bigFiles", &Cleaner::bigFiles),
      local("dupes", &Cleaner::dupes),
      local("recycle", &Cleaner::recycle),
      local("showFile", &Cleaner::showFile),
      local("startupList", &Cleaner::startupList),
      local("startupSet", &Cleaner::startupSet),
      local("appsList", &Cleaner::appsList),
      local("uninstall", &Cleaner::uninstall),
      local("openSettings", &Cleaner::openSettings),
      local("protectAdd", &Cleaner::protectAdd),
      local("protectRemove", &Cleaner::protectRemove),

      // Forwarded, waiting longer than the usual 30 seconds.
      waits("update", 2100, "downloads the new version, resuming where it stopped, then checks and installs it"),
      waits("ask", 180, "asks the company's admin service, through the tunnel when the VPN is on"),
      waits("sync", 180, "fetches the company's rules from its admin service and follows them"),
      waits("enrol", 180, "brings a short-lived tunnel up to the company's server and enrols through it"),
      waits("speed", 180, "downloads and uploads through the tunnel to measure it"),
      waits("sites", 120, "waits for the core while a change lays the name filter's policy"),
      waits("study", 120, kNamePolicy),
      waits("family", 120, kNamePolicy),
      waits("leave", 120, "takes the company's VPN away, then lays the plan and the name filter's policy again"),
      waits("pwCheck", 120, "asks the leaked-password range service on the internet"),
      waits("usbScan", 120, "hands the stick to Microsoft Defender's scan"),
      waits("secureFix", 120, "changes a Windows setting through PowerShell, then looks at every safety finding again"),
      waits("healthCheck", 120, "asks Windows about its health through PowerShell, one probe after another"),
      waits("secureCheck", 120, "asks Windows about its safety settings through PowerShell, one probe after another"),
  };
  return kOps;
}

const DeskOp* FindDeskOp(std::string_view name) {
  std::span<const DeskOp> all = DeskOps();
  auto found = std::find_if(all.begin(), all.end(), [&](const DeskOp& o) { return o.name == name; });
  return found == all.end() ? nullptr : &*found;
}

}  // namespace windows::desk
