#pragma once

// The whole screen model of the desktop window, built after every operation under the core
// lock. The page redraws from it; the tray reads only `seq`.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/json_fields.h"
#include "engine/plan/view.h"
#include "engine/rules/set.h"
#include "windows/core/cyber.h"
#include "windows/core/data_use.h"
#include "windows/core/held_updates.h"
#include "windows/rampart/book.h"

namespace windows::core {

struct GroupView {
  std::string ID;
  bool Allowed = false;  // the group's own answer, else what new programs get
  bool Sea = false;      // allowed at sea
  int Count = 0;         // programs shown in the group

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("id", &GroupView::ID), Field("allowed", &GroupView::Allowed), Field("sea", &GroupView::Sea),
                      Field("count", &GroupView::Count)};
  }
};

struct ProgramView {
  std::string ID;
  std::string Name;
  std::string Group;
  std::string Rule;  // "yes" or "no" when the program has its own answer, else empty
  bool Allowed = false;
  std::string Why;
  bool Sea = false;
  base::List<std::string> Folders{std::vector<std::string>{}};
  std::string Note;  // what the program is

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{
        Field("id", &ProgramView::ID),     Field("name", &ProgramView::Name),       Field("group", &ProgramView::Group),
        Field("rule", &ProgramView::Rule), Field("allowed", &ProgramView::Allowed), Field("why", &ProgramView::Why),
        Field("sea", &ProgramView::Sea),   Field("folders", &ProgramView::Folders), Field("note", &ProgramView::Note)};
  }
};

struct NewView {
  std::string Path;
  std::string Name;
  std::string Shown;  // the path with a drive letter
  int64_t Seen = 0;   // Unix seconds of the first stop
  bool SameName = false;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("path", &NewView::Path), Field("name", &NewView::Name), Field("shown", &NewView::Shown),
                      Field("seen", &NewView::Seen), Field("sameName", &NewView::SameName)};
  }
};

// The settings lock as the page shows it; with no PIN set only `error` is filled.
struct SettingsLockView {
  bool Set = false;   // a PIN is set
  bool Auth = false;  // an authenticator app is linked
  int64_t Open = 0;   // seconds until the settings close, rounded up; 0 when closed
  int64_t Wait = 0;   // seconds of the running wrong-try wait, rounded up
  std::string Error;  // why lock.sealed could not be read

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("set", &SettingsLockView::Set), Field("auth", &SettingsLockView::Auth),
                      Field("open", &SettingsLockView::Open), Field("wait", &SettingsLockView::Wait),
                      Field("error", &SettingsLockView::Error, Omit::Empty)};
  }
};

// A program that joined the rules while learning ran.
struct LearnedView {
  std::string ID;
  std::string Name;
  std::string Group;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("id", &LearnedView::ID), Field("name", &LearnedView::Name),
                      Field("group", &LearnedView::Group)};
  }
};

// The self-update's state as the screen shows it; also the record an update check answers.
struct UpdateView {
  std::string State{};  // "current", "available", "offline", "unverified", "downloading", "stopped",
                        // "installing"; empty when nothing is known
  std::string Name{};
  int64_t Size = 0;
  int64_t Got = 0;    // bytes downloaded so far, only in the screen state while downloading
  std::string Why{};  // with "offline": "none", "challenged" or empty
  std::string Failed{};
  std::string FailedName{};
  std::string Via{};  // where the last check asked: "tunnel" or "site"; not written

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("state", &UpdateView::State),
                      Field("name", &UpdateView::Name, Omit::Empty),
                      Field("size", &UpdateView::Size, Omit::Empty),
                      Field("got", &UpdateView::Got, Omit::Empty),
                      Field("why", &UpdateView::Why, Omit::Empty),
                      Field("failed", &UpdateView::Failed, Omit::Empty),
                      Field("failedName", &UpdateView::FailedName, Omit::Empty)};
  }
};

// The speed now, from the last count of data use.
struct SpeedView {
  int64_t Down = 0;  // bytes per second
  int64_t Up = 0;
  std::string Line;  // the speeds in words
  std::string Now;   // the download rate in words
  double Dial = 0;   // gauge positions, 0 to 1
  double DialUp = 0;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("down", &SpeedView::Down), Field("up", &SpeedView::Up),
                      Field("line", &SpeedView::Line), Field("now", &SpeedView::Now),
                      Field("dial", &SpeedView::Dial), Field("dialUp", &SpeedView::DialUp)};
  }
};

struct State {
  std::string Version;
  std::string WallError;
  std::string VpnError;
  std::string BookNote;
  // book.json cannot be read yet: the note says why and how to start again with the starting
  // rules, which is a choice the page offers only then.
  bool BookUnreadable = false;
  bool VpnOn = false;
  bool AtSea = false;
  bool BlockAll = false;
  bool Enrolled = false;
  std::string Device;
  bool Admin = false;
  bool CanEdit = false;
  bool Connected = false;
  int64_t Handshake = 0;
  uint64_t Rx = 0;
  uint64_t Tx = 0;
  std::optional<engine::plan::View> DataPlan;
  std::optional<SpeedView> Speed;
  base::List<std::string> Servers;
  std::string Server;
  base::List<GroupView> Groups{std::vector<GroupView>{}};
  base::List<ProgramView> Programs{std::vector<ProgramView>{}};
  base::List<NewView> New{std::vector<NewView>{}};
  base::List<rampart::LogLine> Log{std::vector<rampart::LogLine>{}};
  int64_t Synced = 0;
  int64_t Profile = 0;
  UpdateView Update;
  bool Updates = false;
  bool UpdateWeb = false;
  bool AutoUpdate = false;
  bool UsbScan = false;
  bool SecureOK = false;
  bool HealthOK = false;
  bool PwnedOK = false;
  CyberView Cyber;
  std::string Support;
  int64_t Seq = 0;
  std::optional<engine::rules::Quiet> Quiet;
  std::string QuietUntil;
  std::optional<engine::rules::Quiet> Study;
  std::string StudyUntil;
  std::string BreakUntil;
  int BreaksLeft = 0;
  std::string SitesError;
  int SitesRest = 0;
  SettingsLockView Lock;
  bool VpnWeb = false;
  DataView Data;
  std::string PausedUntil;
  std::string LearnUntil;
  bool Welcome = false;
  base::List<std::string> Stuck;
  bool KeepNet = false;
  bool LocalNet = false;
  base::List<std::string> NetParts{"system", "svchost.exe"};
  UpdatesView Holds;
  std::string StopsError;
  bool FirewallOff = false;
  base::List<LearnedView> Learned{std::vector<LearnedView>{}};
  std::optional<engine::rules::Family> Family;
  int FamilyAdult = 0;
  int FamilyGambling = 0;

  // A template, so that only the sources that read or write it analyse the table.
  template <typename S = State>
  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("version", &S::Version),
                      Field("wallError", &S::WallError),
                      Field("vpnError", &S::VpnError),
                      Field("bookNote", &S::BookNote),
                      Field("bookUnreadable", &S::BookUnreadable),
                      Field("vpnOn", &S::VpnOn),
                      Field("atSea", &S::AtSea),
                      Field("blockAll", &S::BlockAll),
                      Field("enrolled", &S::Enrolled),
                      Field("device", &S::Device),
                      Field("admin", &S::Admin),
                      Field("canEdit", &S::CanEdit),
                      Field("connected", &S::Connected),
                      Field("handshake", &S::Handshake),
                      Field("rx", &S::Rx),
                      Field("tx", &S::Tx),
                      Field("dataPlan", &S::DataPlan, Omit::Empty),
                      Field("speed", &S::Speed, Omit::Empty),
                      Field("servers", &S::Servers),
                      Field("server", &S::Server),
                      Field("groups", &S::Groups),
                      Field("programs", &S::Programs),
                      Field("new", &S::New),
                      Field("log", &S::Log),
                      Field("synced", &S::Synced),
                      Field("profile", &S::Profile),
                      Field("update", &S::Update),
                      Field("updates", &S::Updates),
                      Field("updateWeb", &S::UpdateWeb),
                      Field("autoUpdate", &S::AutoUpdate),
                      Field("usbScan", &S::UsbScan),
                      Field("secureOK", &S::SecureOK),
                      Field("healthOK", &S::HealthOK),
                      Field("pwnedOK", &S::PwnedOK),
                      Field("cyber", &S::Cyber),
                      Field("support", &S::Support, Omit::Empty),
                      Field("seq", &S::Seq),
                      Field("quiet", &S::Quiet, Omit::Empty),
                      Field("quietUntil", &S::QuietUntil, Omit::Empty),
                      Field("study", &S::Study, Omit::Empty),
                      Field("studyUntil", &S::StudyUntil, Omit::Empty),
                      Field("breakUntil", &S::BreakUntil, Omit::Empty),
                      Field("breaksLeft", &S::BreaksLeft),
                      Field("sitesError", &S::SitesError, Omit::Empty),
                      Field("sitesRest", &S::SitesRest),
                      Field("lock", &S::Lock),
                      Field("vpnWeb", &S::VpnWeb),
                      Field("data", &S::Data),
                      Field("pausedUntil", &S::PausedUntil, Omit::Empty),
                      Field("learnUntil", &S::LearnUntil, Omit::Empty),
                      Field("welcome", &S::Welcome, Omit::Empty),
                      Field("stuck", &S::Stuck, Omit::Empty),
                      Field("keepNet", &S::KeepNet),
                      Field("localNet", &S::LocalNet),
                      Field("netParts", &S::NetParts),
                      Field("holds", &S::Holds),
                      Field("stopsError", &S::StopsError, Omit::Empty),
                      Field("firewallOff", &S::FirewallOff),
                      Field("learned", &S::Learned),
                      Field("family", &S::Family, Omit::Empty),
                      Field("familyAdult", &S::FamilyAdult),
                      Field("familyGambling", &S::FamilyGambling)};
  }
};

}  // namespace windows::core

// Read and written in state_json.cpp alone (see base/json_fields.h).
extern template void base::json::detail::Emit(std::string&, const windows::core::State&, base::json::Style, int);
extern template base::Result<> base::json::detail::FromJson(const base::json::Value&, windows::core::State&);
