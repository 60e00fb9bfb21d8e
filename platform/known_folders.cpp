#include "platform/known_folders.h"

namespace platform {

std::string_view KnownFolderName(KnownFolder id) {
  switch (id) {
    case KnownFolder::Profile: return "Profile";
    case KnownFolder::Downloads: return "Downloads";
    case KnownFolder::Documents: return "Documents";
    case KnownFolder::Pictures: return "Pictures";
    case KnownFolder::Videos: return "Videos";
    case KnownFolder::Music: return "Music";
    case KnownFolder::Desktop: return "Desktop";
    case KnownFolder::LocalAppData: return "Local AppData";
    case KnownFolder::RoamingAppData: return "Roaming AppData";
    case KnownFolder::Startup: return "Startup";
    case KnownFolder::CommonStartup: return "Common Startup";
    case KnownFolder::Windows: return "Windows";
    case KnownFolder::System: return "System";
  }
  return "";
}

}  // namespace platform
