#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace windows::rampart {

// A program as the firewall knows it: its ID ("win:" + the lower-case file name) and that name.
struct ProgramName {
  std::string id;
  std::string name;
  bool operator==(const ProgramName&) const = default;
};

// The ID and file name of an application path; both empty when the path names no file.
ProgramName IDFor(std::string_view path);

// The path inside its volume: a path not under "\device\" comes back unchanged, a device
// path without a further backslash gives empty text.
std::string_view afterVolume(std::string_view path);
// The volume part ("\device\harddiskvolume3"), empty for a path not under "\device\".
std::string_view VolumeOf(std::string_view path);

// Whether the path is part of Windows. `systemVolume` is the volume Windows lives on; while
// it is unknown (empty) a path on any volume can qualify.
bool IsSystem(std::string_view path, std::string_view systemVolume);
// Whether the file is one of the Windows tools that are never taken in without a question.
bool AsksFirst(std::string_view path);

struct Folders {
  std::string_view folder;  // before the last backslash
  std::string_view above;   // before the last backslash but one
};
Folders folders(std::string_view path);

struct StoreApp {
  std::string family;  // package name and publisher code, without version and processor
  std::string inside;  // the path inside the package folder
  bool is = false;
};
StoreApp storeApp(std::string_view path);

// Backslashes in the folder's path inside its volume.
int depth(std::string_view folder);
// Folders that many unrelated programs share, so living side by side there says nothing.
bool shared(std::string_view folder);
// Whether a new path of a known program lives where one of its known copies lives.
bool SameHome(std::string_view path, const std::vector<std::string>& known);

// The program texts a firewall rule must be laid for, given the spelling the firewall saw.
std::vector<std::string> SpellingsWith(std::string_view text, std::string_view spelling);

struct KnownGroup {
  std::string_view name;
  std::string_view group;
};
// File names with the group a program of that name starts in.
inline constexpr std::array<KnownGroup, 42> KnownGroups = {{
    {"whatsapp.exe", "social"},
    {"telegram.exe", "social"},
    {"signal.exe", "social"},
    {"discord.exe", "social"},
    {"skype.exe", "social"},
    {"slack.exe", "work"},
    {"ms-teams.exe", "work"},
    {"teams.exe", "work"},
    {"zoom.exe", "work"},
    {"outlook.exe", "work"},
    {"olk.exe", "work"},
    {"winword.exe", "work"},
    {"excel.exe", "work"},
    {"powerpnt.exe", "work"},
    {"onenote.exe", "work"},
    {"thunderbird.exe", "work"},
    {"onedrive.exe", "work"},
    {"dropbox.exe", "work"},
    {"acrobat.exe", "work"},
    {"chrome.exe", "browsers"},
    {"msedge.exe", "browsers"},
    {"firefox.exe", "browsers"},
    {"brave.exe", "browsers"},
    {"opera.exe", "browsers"},
    {"vivaldi.exe", "browsers"},
    {"spotify.exe", "video"},
    {"vlc.exe", "video"},
    {"netflix.exe", "video"},
    {"itunes.exe", "video"},
    {"applemusic.exe", "video"},
    {"googleearth.exe", "travel"},
    {"steam.exe", "games"},
    {"steamwebhelper.exe", "games"},
    {"epicgameslauncher.exe", "games"},
    {"battle.net.exe", "games"},
    {"terminal64.exe", "trading"},
    {"terminal.exe", "trading"},
    {"metatrader.exe", "trading"},
    {"tradingview.exe", "trading"},
    {"tws.exe", "trading"},
    {"ctrader.exe", "trading"},
    {"ninjatrader.exe", "trading"},
}};

// The group a program starts in: system for Windows' own, else the known-name table, else other.
std::string GroupGuess(std::string_view path, std::string_view systemVolume);

}  // namespace windows::rampart
