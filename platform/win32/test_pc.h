#pragma once

// For tests: a fresh PC's drives in a scratch folder, removed afterwards, on the system's own
// files facility, with helpers that shape its files (times, links). Every path the tests give,
// to the helpers or through Disk(), is a path on a drive put under the scratch folder's
// "drive\<letter>" (C: is "drive\c"), so no test reaches the machine's own drives. The scratch
// folder is also a stand-in PC (Pc()) of that layout, so that the behaviour models' state and the
// files they reach lie where Disk() puts them.

#include "base/windows_api.h"

#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "platform/drive_mapped_files.h"
#include "platform/stand_in_pc.h"
#include "platform/win32/files.h"
#include "platform/win32/scratch_folder.h"

namespace platform::win32::testing {

class TestPc {
 public:
  TestPc() : disk_(system_, drives(scratch_)), pc_(scratch_.Path()) { scratch_.MakeFolders("drive\\c"); }
  TestPc(const TestPc&) = delete;
  TestPc& operator=(const TestPc&) = delete;

  const platform::StandInPc& Pc() const { return pc_; }
  const platform::Files& Disk() const { return disk_; }
  // The system's path of a path on a drive (throws for a path that is not).
  std::string Host(const std::string& win) const { return disk_.Inner(win).value(); }

  void Folder(const std::string& win) const { scratch_.MakeFolders(inside(win)); }
  // A file of the given content; its folders are made.
  void Write(const std::string& win, const std::string& content) const { scratch_.Write(inside(win), content); }
  void Write(const std::string& win, size_t size, char fill = 'x') const { Write(win, std::string(size, fill)); }
  // Sets the last change and the last access.
  void Times(const std::string& win, base::Time changed, base::Time accessed) const {
    scratch_.Times(inside(win), changed, accessed);
  }
  void Times(const std::string& win, base::Time both) const { Times(win, both, both); }
  // A symbolic link at win to the file or folder target.
  void Link(const std::string& win, const std::string& targetWin) const {
    std::string at = inside(win);
    scratch_.MakeFolders(at.substr(0, at.rfind('\\')));
    DWORD attributes = GetFileAttributesW(scratch_.Wide(inside(targetWin)).c_str());
    bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    scratch_.Symlink(at, Host(targetWin), folder);
  }
  bool Exists(const std::string& win) const { return scratch_.Exists(inside(win)); }
  // Windows has no flag that keeps even an administrator from deleting a file.
  bool Immutable(const std::string&) { return false; }
  // Now, as the files' creation times see it, moved by the given span: the tests' files are
  // made now, so tests that need old creation times move the clock instead.
  static base::Time Later(base::Duration d) { return base::SystemClock().Now().Utc() + d; }

 private:
  // Every drive letter onto its folder under "drive", as on the stand-in PC.
  static std::vector<std::pair<std::string, std::string>> drives(const ScratchFolder& scratch) {
    std::vector<std::pair<std::string, std::string>> all;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      char folder = static_cast<char>(letter - 'A' + 'a');
      all.push_back({std::string{letter, ':'}, scratch.Path(std::string("drive\\") + folder)});
    }
    return all;
  }
  // The path's place inside the scratch folder ("drive\c\Users\x").
  std::string inside(const std::string& win) const {
    Host(win);  // refuses a path off the drives
    return "drive\\" + platform::winpath::Lower(platform::winpath::Volume(win)).substr(0, 1) +
           platform::winpath::Clean(win).substr(2);
  }

  ScratchFolder scratch_;
  Win32Files system_;
  DriveMappedFiles disk_;
  platform::StandInPc pc_;
};

}  // namespace platform::win32::testing
