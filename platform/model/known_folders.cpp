#include "platform/model/known_folders.h"

#include "base/json.h"
#include "platform/model/state_file.h"
#include "platform/winpath.h"

namespace platform::model {
namespace {

constexpr std::string_view kDefaultProfile = "C:\\Users\\Sample";

std::string stateFile(const StandInPc& pc) { return pc.StatePath("shell/known-folders.json"); }

base::Result<base::Map<std::string>> load(const StandInPc& pc) {
  auto text = ReadState(stateFile(pc));
  if (!text) {
    if (text.error().IsNotFound()) return base::Map<std::string>{};
    return base::Fail(text.error());
  }
  return base::json::Decode<base::Map<std::string>>(*text);
}

std::string lookup(const base::Map<std::string>& set, KnownFolder id);

std::string derived(const base::Map<std::string>& set, KnownFolder id) {
  using winpath::Join;
  if (id == KnownFolder::Profile) return std::string(kDefaultProfile);
  std::string profile = lookup(set, KnownFolder::Profile);
  switch (id) {
    case KnownFolder::LocalAppData: return Join(profile, "AppData\\Local");
    case KnownFolder::RoamingAppData: return Join(profile, "AppData\\Roaming");
    case KnownFolder::Startup:
      return Join(lookup(set, KnownFolder::RoamingAppData), "Microsoft\\Windows\\Start Menu\\Programs\\Startup");
    case KnownFolder::CommonStartup: return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    case KnownFolder::Windows: return "C:\\Windows";
    case KnownFolder::System: return Join(lookup(set, KnownFolder::Windows), "System32");
    default: return profile.empty() ? std::string() : Join(profile, KnownFolderName(id));
  }
}

std::string lookup(const base::Map<std::string>& set, KnownFolder id) {
  auto it = set.find(std::string(KnownFolderName(id)));
  if (it != set.end()) return it->second;
  return derived(set, id);
}

}  // namespace

base::Result<std::string> ModelKnownFolders::Configured(KnownFolder id) const {
  auto set = load(pc_);
  if (!set) return base::Fail(base::Wrap("known folders", set.error()));
  return lookup(*set, id);
}

base::Result<std::string> ModelKnownFolders::Path(KnownFolder id) const {
  auto path = Configured(id);
  if (!path) return path;
  std::string name(KnownFolderName(id));
  if (path->empty()) return base::Fail(base::NotFound("the known folder " + name + " is not set"));
  auto info = files_.InfoFollow(*path);
  if (!info || info->type != FileType::Folder)
    return base::Fail(base::NotFound("the known folder " + name + " does not exist"));
  return path;
}

base::Result<> ModelKnownFolders::Set(KnownFolder id, std::string_view path) {
  auto set = load(pc_);
  if (!set) return base::Fail(base::Wrap("known folders", set.error()));
  (*set)[std::string(KnownFolderName(id))] = path.empty() ? std::string() : winpath::Clean(path);
  return WriteState(stateFile(pc_), base::json::Encode(*set, base::json::Style::Indented));
}

}  // namespace platform::model
