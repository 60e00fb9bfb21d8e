#pragma once

// The cleaner front: the window's answer to the page's clean operations. The signed-in user's
// own part of every clean is done here with the cleaner library, in the user's own process and
// rights; only the part that needs system rights (Windows' own files, startup entries that
// start for everyone) goes to the service over the pipe. The two halves come back as one
// answer, one progress bar and one history line.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "base/time.h"
#include "platform/pipe.h"
#include "windows/clean/apps.h"
#include "windows/clean/history.h"
#include "windows/clean/item.h"
#include "windows/clean/settings.h"
#include "windows/clean/startup.h"
#include "windows/clean/user.h"
#include "windows/core/pipe_records.h"
#include "windows/desk/operations.h"

namespace windows::desk {

// The answer of every clean operation: the pipe's reply with what only the window knows.
struct CleanReply : core::Reply {
  base::List<std::string> Browsers;  // browser program file names
  std::optional<clean::Settings> Settings;
  base::List<clean::Entry> History;  // newest first
  base::List<clean::FileRow> Big;
  base::List<clean::Group> Groups;
  base::List<clean::Startup> Startup;
  base::List<clean::App> Apps;
  bool Scheduled = false;  // the scheduled safe clean's task exists

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple_cat(
        base::json::Embed<core::Reply>(),
        std::tuple{Field("browsers", &CleanReply::Browsers, Omit::Empty),
                   Field("settings", &CleanReply::Settings, Omit::Empty),
                   Field("history", &CleanReply::History, Omit::Empty), Field("big", &CleanReply::Big, Omit::Empty),
                   Field("groups", &CleanReply::Groups, Omit::Empty),
                   Field("startup", &CleanReply::Startup, Omit::Empty), Field("apps", &CleanReply::Apps, Omit::Empty),
                   Field("scheduled", &CleanReply::Scheduled, Omit::Empty)});
  }
};

// A fresh answer: done, or refused with the sentence why.
CleanReply Done(std::string words = {});
CleanReply Refused(std::string words);

// How long the service may take over its part.
inline constexpr base::Duration kScanWait = base::seconds(600);
inline constexpr base::Duration kRunWait = base::seconds(1800);
inline constexpr base::Duration kLongRunWait = base::seconds(4500);  // old update parts, previous Windows
inline constexpr base::Duration kProgressWait = base::seconds(3);
inline constexpr base::Duration kFilesWait = base::seconds(300);
inline constexpr base::Duration kStartupWait = base::seconds(30);

// How long the service may take to clean these of Windows' kinds.
base::Duration ServiceWait(const std::vector<std::string>& windowsKinds);

// The step shown while the service cleans Windows' own files.
inline constexpr std::string_view kWindowsStep = "Windows' own files";

struct CleanerParts {
  clean::Machine machine;  // the signed-in user's facilities
  std::shared_ptr<platform::Pipes> pipes;
};

// One per window process. Each operation may run in a task of its own: a progress question
// arrives while a clean runs, and only one clean runs at a time.
class Cleaner {
 public:
  explicit Cleaner(CleanerParts parts) : parts_(std::move(parts)) {}
  Cleaner(const Cleaner&) = delete;
  Cleaner& operator=(const Cleaner&) = delete;

  // The JSON text of the answer to one clean operation.
  std::string Answer(const core::Request& request);
  // The answer as a record.
  CleanReply Reply(const core::Request& request);

 private:
  // The table names each operation's answer below.
  friend std::span<const DeskOp> DeskOps();

  CleanReply cleanScan(const core::Request& r);
  CleanReply cleanRun(const core::Request& r);
  CleanReply cleanProgress(const core::Request& r);
  CleanReply cleanFiles(const core::Request& r);
  CleanReply cleanOpen(const core::Request& r);
  CleanReply cleanClose(const core::Request& r);
  CleanReply cleanSettings(const core::Request& r);
  CleanReply cleanHistory(const core::Request& r);
  CleanReply cleanSchedule(const core::Request& r);
  CleanReply bigFiles(const core::Request& r);
  CleanReply dupes(const core::Request& r);
  CleanReply recycle(const core::Request& r);
  CleanReply showFile(const core::Request& r);
  CleanReply startupList(const core::Request& r);
  CleanReply startupSet(const core::Request& r);
  CleanReply appsList(const core::Request& r);
  CleanReply uninstall(const core::Request& r);
  CleanReply openSettings(const core::Request& r);
  CleanReply protectAdd(const core::Request& r);
  CleanReply protectRemove(const core::Request& r);

  // The Windows part of a run, done by the service: its items and the sentence about it.
  std::vector<clean::Item> windowsPart(const std::vector<std::string>& ids, size_t userKinds, std::string& extra);
  clean::Settings settings() const;
  // The settings saved with the words for the user, or the refusal when they could not be.
  CleanReply saved(const clean::Settings& settings, std::string words) const;

  // Under the progress lock.
  void setStep(std::string_view step, int64_t done, int64_t total);
  bool startRun();
  void endRun();

  CleanerParts parts_;

  // Held from reading the settings to saving them, so that two changes at once both last.
  std::mutex settingsMu_;

  std::mutex progressMu_;
  core::Progress progress_;
  bool windowsRunning_ = false;  // the service cleans Windows' own files for the running clean
  int base_ = 0;                 // user kinds that came before the Windows part
  bool busy_ = false;            // a clean runs
};

// recycle's folders: where it may move files from, and what it must skip there.
struct RecycleRoots {
  std::vector<std::string> roots;
  std::vector<std::string> skip;
};
// "big": the profile folder without its application data; "dupes": the folders searched for
// duplicates; anything else: none.
RecycleRoots RecycleRootsFor(const clean::Machine& machine, std::string_view list);

}  // namespace windows::desk
