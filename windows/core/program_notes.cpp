#include "windows/core/program_notes.h"

#include <algorithm>
#include <array>

namespace windows::core {

namespace {

struct Helper {
  std::string_view file;
  std::string_view what;
  std::string_view goesOnlineFor;
};

// Background programs that go online by themselves, keyed by file name.
constexpr std::array<Helper, 30> QuickHelpers = {{
    {"googleupdate.exe", "Google's updater", "updates"},
    {"googleupdater.exe", "Google's updater", "updates"},
    {"msedgeupdate.exe", "Microsoft Edge's updater", "updates"},
    {"microsoftedgeupdate.exe", "Microsoft Edge's updater", "updates"},
    {"adobearm.exe", "Adobe's updater", "updates"},
    {"armsvc.exe", "Adobe's updater", "updates"},
    {"adobeupdateservice.exe", "Adobe's updater", "updates"},
    {"acrocef.exe", "Adobe Acrobat's helper", "sign-in, updates and offers"},
    {"jusched.exe", "Java's updater", "updates"},
    {"onedrive.exe", "Microsoft OneDrive", "sync and backup"},
    {"dropbox.exe", "Dropbox", "sync and backup"},
    {"googledrivefs.exe", "Google Drive", "sync and backup"},
    {"steam.exe", "Steam game store", "game updates, news and friends"},
    {"steamwebhelper.exe", "Steam's page viewer", "store pages, news and ads"},
    {"epicgameslauncher.exe", "Epic Games launcher", "game updates and offers"},
    {"epicwebhelper.exe", "Epic Games' page viewer", "store pages and offers"},
    {"battle.net.exe", "Battle.net game launcher", "game updates and news"},
    {"spotify.exe", "Spotify", "music, adverts and updates"},
    {"zoom.exe", "Zoom", "meetings and updates"},
    {"nvcontainer.exe", "NVIDIA's helper", "driver updates and usage reports"},
    {"nvidia share.exe", "NVIDIA's overlay", "usage reports and updates"},
    {"lghub_updater.exe", "Logitech's updater", "updates"},
    {"ccleaner64.exe", "CCleaner", "updates and offers"},
    {"avastui.exe", "Avast", "updates and offers"},
    {"officeclicktorun.exe", "Microsoft Office's updater", "updates"},
    {"msteamsupdate.exe", "Microsoft Teams' updater", "updates"},
    {"crashpad_handler.exe", "A crash reporter", "crash reports"},
    {"crashreporter.exe", "A crash reporter", "crash reports"},
    {"maintenanceservice.exe", "Firefox's updater", "updates"},
    {"updater.exe", "A program's updater", "updates"},
}};

struct GroupNote {
  std::string_view group;
  std::string_view note;
};

constexpr std::array<GroupNote, 10> GroupNotes = {{
    {"system", "Part of Windows"},
    {"social", "Social media or chat program"},
    {"banking", "Banking or payment program"},
    {"trading", "Trading program"},
    {"shopping", "Shopping program"},
    {"video", "Video or music program"},
    {"work", "Work, mail or files program"},
    {"travel", "Travel or maps program"},
    {"browsers", "Web browser"},
    {"games", "Game"},
}};

constexpr std::array<std::string_view, 10> MessagingPrograms = {
    "whatsapp.exe", "telegram.exe", "signal.exe", "viber.exe", "skype.exe",
    "ms-teams.exe", "discord.exe",  "line.exe",   "botim.exe", "threema.exe",
};

}  // namespace

bool IsMessaging(std::string_view file) {
  return std::find(MessagingPrograms.begin(), MessagingPrograms.end(), file) != MessagingPrograms.end();
}

std::string ProgramNote(std::string_view id, std::string_view group) {
  std::string_view file = id.starts_with("win:") ? id.substr(4) : id;
  for (const Helper& h : QuickHelpers) {
    if (h.file == file) return std::string(h.what) + ". It goes online for " + std::string(h.goesOnlineFor) + ".";
  }
  for (const GroupNote& g : GroupNotes) {
    if (g.group == group) return std::string(g.note) + ".";
  }
  return "Program.";
}

}  // namespace windows::core
