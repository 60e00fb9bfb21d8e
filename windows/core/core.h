#pragma once

// The service's one stateful object. It owns the rules book, the saved VPN profile, the
// notices and the stopped-connection log, and reaches Windows only through the Host hooks.
//
// Flow: New (once, before any request or tick) -> Handle and Tick from several tasks -> Close
// (once, after the tick and the pipe have stopped). One lock guards every field; it is held
// for each request and released only around slow network calls (see Unlocked).
//
// The public section below is the core's index, grouped by job: each member says what a caller
// may rely on, and where it is called from when only one place calls it.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "engine/core/tables.h"
#include "windows/core/checks.h"
#include "windows/core/cyber.h"
#include "windows/core/data_use.h"
#include "windows/core/foreground.h"
#include "windows/core/host.h"
#include "windows/core/pipe_records.h"
#include "windows/core/program_lines.h"
#include "windows/core/profile.h"
#include "windows/core/quick_start.h"
#include "windows/core/sort.h"
#include "windows/core/state.h"
#include "windows/core/trouble.h"
#include "windows/core/usage.h"
#include "windows/rampart/book.h"
#include "windows/rampart/lock.h"
#include "windows/rampart/plan_env.h"
#include "windows/secure/findings.h"

namespace windows::core {

// The sentences the core's own steps put into the state.
inline constexpr std::string_view ProfileUnreadable =
    "The saved VPN profile could not be read. Uninstall Corvane, install it again and add this PC with a new invite.";
inline constexpr std::string_view NotKept = "Not saved: Windows did not keep the file.";

// The sealed VPN profile, and the length of a fleet's pinned signing key as it travels (base64).
inline constexpr std::string_view ProfileFile = "profile.sealed";
inline constexpr size_t FleetPinLength = 44;

// The book's file, and where the bytes of a damaged one are kept: the first damage in one
// file, which stays, and the newest since in the other.
inline constexpr std::string_view BookFile = "book.json";
// The book as it was before the last save: the file each save replaces, kept whole.
inline constexpr std::string_view KeptBookFile = "book.json.bak";
inline constexpr std::string_view DamagedBookFile = "book.json.damaged";
inline constexpr std::string_view LatestDamagedBookFile = "book.json.damaged.latest";
// The notice once the bytes of a damaged book.json are kept in `file`.
std::string DamagedBookKept(std::string_view file);
// The state's note while book.json cannot be read: why, then what Corvane does meanwhile (the
// kill switch sentence only while a standing one is kept), then how the user starts again.
inline constexpr std::string_view BookDamaged = "The saved rules could not be read because book.json is damaged.";
// What Corvane runs on meanwhile: the copy kept at the last save, or, when no copy reads, a
// stand-in that lets nothing new through.
inline constexpr std::string_view BookCopyInUse =
    "Corvane leaves the file as it is and uses your rules as they were kept before the last change, without saving "
    "them. It reads the file again every half minute and takes your rules back as soon as it can.";
inline constexpr std::string_view BookLeftAlone =
    "No kept copy of your rules could be read either, so Corvane leaves the file as it is and lets only Windows' own "
    "network parts through for now: every other program waits under New programs. It saves nothing, reads the file "
    "again every half minute and takes your rules back as soon as it can.";
inline constexpr std::string_view BookKillKept = "The VPN's kill switch stays closed meanwhile.";
inline constexpr std::string_view BookChooseOff = "To start again with the starting rules instead, switch the VPN off.";
inline constexpr std::string_view BookChooseEither =
    "To start again with the starting rules instead, choose Start again with the starting rules on the Health check.";
// The answer to a change asked for while book.json cannot be read.
inline constexpr std::string_view BookNotSaved =
    "Not saved: Corvane cannot read the saved rules yet, so it changes nothing until it can. To start again with the "
    "starting rules instead, choose Start again with the starting rules on the Health check.";
// The notice once book.json can be read again, and its end when Block everything was switched on meanwhile.
inline constexpr std::string_view BookBack =
    "The saved rules could be read again, so your own rules are in use once more.";
inline constexpr std::string_view BookBackBlocked = "Block everything stays on until you turn it off.";
// The answer to Block everything switched on while book.json cannot be read.
inline constexpr std::string_view BlockedWhileLost =
    "Everything is blocked until you turn this off. Corvane cannot save it while it cannot read the saved rules, so "
    "it holds while Corvane runs and is saved with your rules as soon as they can be read. If Corvane stops first, "
    "it is off again.";
// Book.json went missing while a kept copy was in use: that copy is the book from now on.
inline constexpr std::string_view BookCopyTaken =
    "The saved rules were gone, so Corvane saved your rules as they were kept before the last change in their place.";
// The answer to adding this PC to, or taking it out of, the company list while book.json cannot be read.
inline constexpr std::string_view FleetWaitsForBook =
    "Not now: Corvane cannot read the saved rules yet, and this changes them. Try again once they can be read, or "
    "start again with the starting rules on the Health check.";
inline constexpr std::string_view Stopping = "Corvane is stopping, so nothing more was done. Try again in a moment.";
inline constexpr std::string_view NotUnderstood = "Corvane did not understand the request.";
inline constexpr std::string_view ClosedWords =
    "The settings are closed. Enter the PIN, or a code from the authenticator app, to change this.";
inline constexpr std::string_view AdminOnlyWords = "Only the admin can change the rules on this PC.";

// The fleet link's sentences.
inline constexpr std::string_view AddFirst = "Add this PC first.";
inline constexpr std::string_view CannotReach = "Cannot reach the server. Nothing was changed.";
inline constexpr std::string_view RemovedByAdmin = "This PC was removed by the admin.";
inline constexpr std::string_view RulesUnsigned =
    "New rules arrived but were not signed by the admin. They were not used.";
// A signed set can be kept and sent again later: only a newer one replaces the rules in use.
inline constexpr std::string_view RulesNotNewer =
    "New rules arrived but were not newer than the rules in use. They were not used.";
inline constexpr std::string_view NoAdminKey =
    "This PC was added without the admin's key, so it does not take the admin's rules. Ask the admin for a new invite "
    "and add this PC again.";
inline constexpr std::string_view SyncDone = "Up to date with the admin.";
// Whether a sync's sentence says it failed.
bool SyncFailed(std::string_view words);

// Where the admin service answers when the profile names no usable name server.
inline constexpr std::string_view DefaultService = "10.8.0.1:8443";
inline constexpr size_t MaxNotices = 50;

// The answer of one request to the admin service; the failed form is all empty.
struct Asked {
  bool OK = false;  // the service answered 200
  int64_t Code = 0;
  std::string Body;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("ok", &Asked::OK), Field("code", &Asked::Code), Field("body", &Asked::Body)};
  }
};

struct InstallFailure {
  std::string Version;  // empty when there is nothing to report
  std::string Reason;
};

// How long to wait after too many wrong tries: in seconds below two minutes, else in
// minutes rounded up.
std::string waitWords(int64_t seconds);

// The refusal while the settings are closed, marked `shut` so the page asks for the PIN.
Reply ShutAnswer();

class Core;

// Who may ask for an operation; checked under the core lock before the operation runs.
enum class Gate {
  Open,
  // Refused where this PC's admin manages the rules, and while the settings are closed.
  Admin,
  // Refused while the settings are closed.
  Closed,
  // Refused while the settings are closed when it loosens the rules: switched on (a pause).
  ClosedWhenOn,
  // The same when switched off (Block everything, the firewall).
  ClosedWhenOff,
};

// Where an operation runs.
enum class Lane {
  // Under the core lock, with the screen state attached.
  Locked,
  // Under the core lock, with nothing attached: the page's own frequent calls.
  LockedBare,
  // Under the core lock, which it lets go while it waits on the network (Core::Unlocked); the
  // screen state attached.
  Network,
  // Waits on Windows or the network, so it runs before the core lock is taken; the screen
  // state is attached under the lock afterwards. No gate applies.
  Unlocked,
  // The system clean: under its own lock, no gate and no state.
  Apart,
  // A look at the system clean under way: under the clean's small lock, no gate and no state.
  Glance,
};

// Whether an operation of the lane may take long: it waits on the network or on Windows, or it
// is the system clean. The pipe gives such requests only a share of a client's turns, so that
// the quick ones (the screen, the notices, the switches) never wait behind them.
constexpr bool Slow(Lane lane) { return lane == Lane::Network || lane == Lane::Unlocked || lane == Lane::Apart; }

// One operation of the pipe: its name, its gate, where it runs and what runs it.
struct Operation {
  std::string_view Name;
  Gate Who = Gate::Open;
  Lane Where = Lane::Locked;
  Reply (*Run)(Core&, const Request&) = nullptr;
};

class Core {
 public:
  // --- The pipe's operations ---

  // Every operation of the pipe, in one table (operations.cpp).
  static std::span<const Operation> Operations();
  // The operation of that name; null when there is none.
  static const Operation* FindOperation(std::string_view name);

  // --- Life: built once, asked from several tasks, stopped once by Close ---

  // Builds the core from its saved files and brings the tunnel and firewall in line with the
  // book. Never fails: what cannot be read is replaced and shown in the state.
  static std::unique_ptr<Core> New(Host host);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Answers one pipe request; called from several connections at once. Never fails.
  Reply Handle(Request request);
  // The same, written as the reply's JSON line onto `line`, as the pipe sends it: the programs'
  // lines go in as the text kept since they were last built, neither copied nor encoded again.
  void HandleLine(Request request, std::string& line);
  // Shuts down: lifts resting-website routes, takes the tunnel down, stops the relay. Every
  // request after it, and every request that was waiting on the network, does nothing more.
  void Close();
  // One run of the periodic work; the service host calls it every 2 seconds, never two at once.
  void Tick();
  // The core stopped (Close), or the service began to stop: nothing more is started.
  bool stopping() const { return stopped_ || h_.Stop.StopRequested(); }

  // --- The core lock: every member below it assumes the caller holds it, unless it says ---

  // Runs work under the core lock, as the tick and the name answerer's callbacks do; the work
  // may release it around network calls with Unlocked.
  template <typename Work>
  auto Locked(Work&& work) {
    Held held(*this, BookUse::Any);
    return work(*this);
  }

  // Runs work that waits on the network with the core lock released. False when the core
  // stopped meanwhile: the caller then does nothing more and answers Stopping.
  template <typename Work>
  bool Unlocked(Work&& work) {
    // Others take the lock meanwhile and point held_ at their own; it is ours again after.
    std::unique_lock<std::mutex>* mine = held_;
    mine->unlock();
    work();
    mine->lock();
    held_ = mine;
    // A state built meanwhile kept the book as it was then; what the holder changes from here
    // on must be compared again.
    bookMayChange();
    return !stopping();
  }

  // The time from the Host's clock, the only clock the core reads.
  base::Time now() const { return h_.Now->Now(); }
  // The Host hooks the core was built with.
  const Host& host() const { return h_; }

  // --- The book: every change ends in changed or commit ---

  // The book in use; after a change the caller ends with changed or commit.
  const rampart::Book& book() const { return book_; }
  rampart::Book& book() {
    bookMayChange();
    return book_;
  }
  // Saves the book, then brings tunnel and firewall in line with it. False when the book was
  // not saved (the change stays in memory and the next successful save writes it).
  bool changed();
  // The same for a change a request made, which it answers: when the book was not saved the
  // change is undone in memory first, so the answer, the state, the plan and book.json agree.
  bool commit();
  // The answer's sentence when commit or save kept nothing.
  std::string notKept() const;
  // Writes book.json whole; on failure the book in memory is marked unsaved and the error says
  // why: the core stopped, book.json cannot be read, or the write's own error, which is also
  // recorded through the Fault hook once for each new cause.
  base::Result<> save();
  // book.json could not be read, so the core runs on a stand-in that it never saves.
  bool bookLost() const { return bookLoss_ != BookLoss::None; }
  // Meanwhile the book in use is the kept copy of book.json, not a stand-in.
  bool bookOnCopy() const { return bookLost() && onCopy_; }
  // The state's note on the book: why it cannot be read, or what became of it; empty when fine.
  const std::string& bookNote() const { return bookNote_; }

  // --- The bring-up: the tunnel, the holds, the plan and the routed names as the book wants ---

  // Brings the tunnel, the quiet-time overrides, the update holds, the filter plan and the
  // routed names in line with the book; every change ends here, and nothing after Close.
  void bringInLine();
  // Whether the tunnel must be brought up again on the other path (called by the tick).
  bool changeWay(base::Time now);
  // Sets which quiet-time plans are in force and the mark the tick plans again by; called by bringInLine.
  void quiet();
  // The mark of the plans in force at `now`: it changes when the plan must be laid again.
  std::string mark(base::Time now) const;
  const std::string& planMark() const { return planMark_; }
  // Hands the Windows Update and Store holds to Windows when they changed; called by bringInLine.
  void updatePolicy();
  UpdatesView updatesView(base::Time now) const;
  // The same from rampart::BookUpdaters of the book, as the kept programs' lines hold them.
  UpdatesView updatesView(base::Time now, const std::vector<std::string>& bookUpdaters) const;
  // The plan's environment: this PC's own programs, the chosen server, the relay, the tunnel.
  rampart::PlanEnv env() const;
  // The server of the profile that the book names, or the first.
  std::string chosen() const;
  // The admin service's address: the profile's first name server on its port, else DefaultService.
  std::string service() const;
  // The web relay's address on the chosen server; empty when the profile has none.
  std::string webServer() const;
  // The tunnel exists and its last handshake is under three minutes old.
  bool connected() const;
  // Whether the tunnel runs through the web relay, and its tries on the other path.
  bool web() const { return web_; }
  int wayTries() const { return wayTries_; }
  base::Duration backWait() const { return backWait_; }
  // The state's sentences for a tunnel or a filter plan that failed; empty when they work.
  const std::string& vpnErr() const { return vpnErr_; }
  const std::string& wallErr() const { return wallErr_; }

  // --- The VPN profile ---

  const std::optional<Profile>& profile() const { return prof_; }
  // The saved profile could not be read: no tunnel, and no edits, until this PC is added again.
  bool profileUnreadable() const { return profileUnreadable_; }
  // Takes a profile text into use in memory, saving nothing; false when it does not read.
  bool setProfile(std::string_view text);
  // Stores a profile text and takes it into use; with `relink` an existing tunnel is brought
  // up again with it. False, with the saved profile untouched, when the text cannot be used.
  bool useProfile(std::string_view text, bool relink);
  // Whether this PC may edit its rules: the profile is readable, and there is none or it is
  // the admin's or a member's.
  bool mayEdit() const;

  // --- The settings lock: the PIN that closes the settings (Gate::Closed, ClosedWords, shut) ---

  // The PIN, its authenticator key and its wrong tries; none while no PIN was ever set.
  const std::optional<rampart::Lock>& settingsLock() const { return settingsLock_; }
  // Until when the settings stay open after the PIN was entered.
  base::Time openUntil() const { return openUntil_; }
  // A PIN is set and the settings are not open now: changes to the rules wait for the PIN.
  bool shut() const;
  // Writes lock.sealed whole; false when the write failed.
  bool saveSettingsLock();
  // Deletes lock.sealed and forgets the settings lock, the open time and any waiting authenticator
  // key; false, with nothing forgotten, when the file could not be deleted.
  bool removeSettingsLock();

  // --- The fleet link: each lets the core lock go around its requests ---

  // One request to the admin service with the core lock released: inside the tunnel when it
  // is connected, else through a short-lived tunnel when `once`, else none (not asked).
  // Nothing when the core stopped meanwhile. Callers check afterwards that the profile is
  // still there, since the lock was let go.
  std::optional<Asked> ask(std::string_view method, std::string_view path, std::string_view body, bool once);
  // Adds this PC with an invite; the name is cut to 40 bytes.
  Reply enrol(std::string_view link, std::string_view name);
  // One step of the preshared key's rotation.
  void keys(base::Time now);
  // One report and what follows from its answer; empty when there is nothing to say.
  std::string sync(bool once);
  // Takes the admin's signed rules for this PC's profile into the book, unsaved; the sentence of
  // what came of it, empty when the admin sent none.
  std::string takeProfile(bool once);
  Reply setOrder(std::string_view choice);
  Reply askUnblock(std::string_view id);

  // --- The self-update ---

  // `updateFrom` answers "tunnel", "site" or empty for none; `checkUpdate` answers what the
  // check found, which becomes the state unless a download is under way.
  std::string updateFrom() const;
  UpdateView checkUpdate(const std::string& source);
  Reply doUpdate(std::string_view text);
  void nightUpdate(base::Time now);
  const UpdateView& updateState() const { return update_; }
  // The update the installer reported as failed, when it is not the running version.
  InstallFailure installFailed() const;

  // --- The state, the notices and the stopped-connection log ---

  // The screen state after the operation just done. With `programs`, the programs' lines are
  // left out of it (never made) and their kept JSON text is handed there instead.
  core::State state(ProgramsText* programs = nullptr);
  // Adds a notice; the oldest goes beyond MaxNotices.
  void notify(std::string text);
  // The number of the newest notice: a page asks for those after the last it saw.
  int64_t seq() const { return seq_; }
  const base::List<rampart::LogLine>& log() const { return log_; }
  const std::string& stopsErr() const { return stopsErr_; }

  // --- Data use, lessons and sightings ---

  // The data-use record as loaded and counted since; empty without the Traffic hook.
  const Usage& usage() const { return use_; }
  // Counts the bytes each program moved since the last tick; true when the book changed
  // (a program joined while learning). Called by every tick.
  bool count(base::Time now);
  DataView dataView(base::Time now) const;
  // What the programs named by a clean (file names) used in the week before and after it.
  CostView cleanCost(base::Time clean, const std::vector<std::string>& names, base::Time now) const;
  int64_t speedDown() const { return speedDown_; }
  int64_t speedUp() const { return speedUp_; }
  const CyberFile& cyber() const { return cyber_; }
  const SeenFile& seen() const { return seen_; }

  // --- The name answerer's callbacks, bound by the service host; each takes the core lock itself ---

  // Whether the looked-up name rests now (logged and noticed with throttles).
  bool NameRests(std::string_view name);
  // The name servers the answerer forwards other names to, each an address with its port.
  std::vector<std::string> Upstream();
  // The safe-search host that answers for the name, or empty.
  std::string SafeName(std::string_view name);
  // The name shown to the user for a resting name: a service's display name, or the name
  // without a leading www label.
  std::string shownSite(std::string_view name) const;
  // Hands Windows the names to route to the answerer and sets the browser policies; called
  // at the end of every bring-up step.
  void names();
  const std::string& namesErr() const { return namesErr_; }
  const std::string& namesNow() const { return namesNow_; }
  int browsers() const { return browsers_; }

  // --- Programs the firewall keeps stopping although their rules allow them ---

  // A connection of an allowed program that the firewall stopped by rule; called by the tick.
  void missed(std::string_view id, std::string_view path, base::Time now);
  // Names of allowed programs whose connections keep being stopped, sorted.
  base::List<std::string> stuckNames(base::Time now);

 private:
  // What a holder of the core lock may do to the book: anything, so the programs' lines kept
  // from before are compared with the whole book again at the next state; or change it only
  // where it is saved or the firewall planned again, which say so themselves (the tick), or not
  // at all (a state request).
  enum class BookUse { Any, Noted };
  // Counts a moment from which the book may differ from the one the kept lines came from.
  void bookMayChange() { ++bookChanges_; }

  // Holds the core lock for one request or tick, and lets Unlocked release it meanwhile.
  class Held {
   public:
    // Out of line: inlined, GCC 12 takes the slot for a dangling pointer although the
    // destructor clears it.
    Held(Core& c, BookUse use);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    std::unique_lock<std::mutex> coreLock_;
    std::unique_lock<std::mutex>*& slot_;
  };

  explicit Core(Host host) : h_(std::move(host)) {}
  // Why book.json is not the book in use: nothing, its bytes do not decode, or reading failed.
  enum class BookLoss { None, Damaged, Unreadable };
  // What reading book.json gave: the book taken in, no file at all, or a file kept aside as lost.
  enum class BookRead { Taken, Missing, Lost };
  BookRead readBook();
  void loadBook();
  // The kept copy of the book and its text, when it reads.
  std::optional<std::pair<rampart::Book, std::string>> readCopy();
  // The book while neither book.json nor its copy reads: Windows alone is known, and nothing learns.
  rampart::Book standIn() const;
  rampart::Book startingBook();
  void startBook();
  void takeBook(rampart::Book book, std::string text);
  void loseBook(BookLoss why, const base::Error& error);
  std::string lostNote(const base::Error& error) const;
  // While book.json cannot be read: reads it again at most every 30 seconds (called by the tick).
  void retryBook(base::Time now);
  // The user switched the VPN on or off while book.json could not be read: the stand-in
  // becomes the book and is saved from now on.
  void chooseStartingBook();
  // The book in use is the book from now on: nothing of the loss stays.
  void endLoss();
  std::string systemVolume() const;
  void loadProfile();
  bool keepDamagedBook();
  void undo();
  void bringTunnel(bool wanted);
  void loadSettingsLock();
  void tick(base::Time now);
  bool searchUpdaters(base::Time now);
  bool takeStops(base::Time now);
  // The state's sentence for a failure of a facility; its detail goes to the Fault hook when
  // it is not the one last recorded there.
  std::string trouble(Trouble where, const base::Error& error);
  // The facility works again, so its next failure is recorded even when it repeats the last.
  void untroubled(Trouble where);
  // While the wall fails or has lost its engine, the tick lays the plan again every 30 s.
  bool wallAiling() const;
  void retryWall(base::Time now);
  // The settings-lock operations.
  Reply sites();
  Reply pinLock();
  Reply pinSet(const Request& request);
  Reply openSettings(const Request& request);
  Reply pinForgot(const Request& request);
  Reply pinRemove();
  Reply pinRecovery();
  Reply authBegin();
  Reply authSave(const Request& request);
  Reply authRemove();
  Reply studyBreak();
  SettingsLockView settingsLockView(base::Time now) const;
  void studyState(core::State& s, base::Time now) const;
  // Lessons and the incident log; nothing when the request is none of their operations.
  void loadCyber();
  // Data use: loaded by New, counted by the tick, saved by the count and by Close.
  void loadUsage();
  void saveUsage(base::Time now);
  Reply costAnswer(const Request& request);
  base::Result<> saveCyber();
  CyberView cyberView() const;
  base::Result<> addIncident(base::Time at, std::string kind, std::string what, std::string done);
  Reply isolate(const Request& request);
  Reply lessonDone(const Request& request);
  Reply incidentAdd(const Request& request);
  Reply incidentRemove(const Request& request);
  // Foreground sightings, Quick start and Sort.
  void loadSeen();
  void saveSeen(base::Time now);
  void markSeen(std::string_view text, base::Time now);
  Reply noteSeen(const Request& request);
  Reply quickStart();
  QuickView quickView(base::Time now) const;
  // Received plus sent bytes per program over the days Quick start weighs.
  ProgramBytes recentBytes(base::Time now) const;
  Reply quickApply(const std::vector<std::string>& list, base::Time now);
  Reply quickUndo(base::Time now);
  // The reply with the Sort view attached, as every Sort operation answers.
  Reply withSort(Reply reply);
  SortView sortView() const;
  Reply sortApply(const std::vector<std::string>& list, base::Time now);
  Reply sortUndo(base::Time now);
  // Learning, pause, the family filter, moves and startup entries.
  Reply learnedKeep();
  Reply learn(const Request& request);
  Reply learnedBlock(const Request& request);
  Reply pause(const Request& request);
  Reply family(const Request& request);
  Reply moveMany(const Request& request);
  Reply startupSet(const Request& request) const;
  void extraState(core::State& s, base::Time now) const;
  // Offers the running programs to the intake while learning; true when the book changed.
  bool look(base::Time now);
  // Handle, with the programs' lines as text when `programs` is given (see state).
  Reply answer(Request request, ProgramsText* programs);
  // The gates, then the operation; NotUnderstood when there is none.
  Reply handle(const Operation* operation, const Request& request);
  // The switches, VPN and update operations.
  Reply setBlockAll(const Request& request);
  Reply blockWhileLost(bool on);
  Reply setKeepNet(const Request& request);
  Reply setLocalNet(const Request& request);
  Reply setUsbScan(const Request& request);
  Reply setAtSea(const Request& request);
  Reply setAutoUpdate(const Request& request);
  Reply firewall(bool on);
  Reply vpn(bool on);
  Reply server(const std::string& text);
  Reply leave();
  Reply speed();
  Reply updateHold(const std::string& id, bool on);
  Reply updatesOpen(bool on);
  Reply install(const std::string& source);
  void updateTick(base::Time now, bool inTunnel);
  void fleetTick(base::Time now);
  UpdateView updateView() const;
  // Empties the book's chosen server, temporary allowances and everything the admin service
  // gave: its key, rules version, last report, new programs and data plan.
  void forgetFleet();
  // The end of every family handler: the error's text, or saved and brought up.
  Reply finish(const base::Result<>& done, std::string words = {});
  Reply setProgram(const Request& request);
  Reply setGroup(const Request& request);
  Reply moveProgram(const Request& request);
  Reply forgetProgram(const Request& request);
  Reply seaList(const Request& request);
  Reply answerWaiting(const Request& request);
  Reply setPlan(const Request& request);
  Reply notices(int64_t after) const;
  Reply cleanScanOrRun(const Request& request);
  Reply cleanFiles(const Request& request) const;
  // The leaked-password check; takes no lock.
  Reply pwCheck(const Request& request) const;
  Reply cleanProgress();
  void setCleanProgress(std::string_view step, int done, int total);
  // Whether this PC's whole-PC settings may be changed: it may edit its rules and the
  // settings are open. Takes the core lock itself.
  bool mayChangeWindows();
  // The health and safety checks, fixes and stick scans, run outside the core lock.
  Reply healthCheck();
  Reply secureCheck();
  // One safety check; nothing without the Secure hook.
  base::Result<std::optional<secure::SecureView>> runSecure();
  Reply secureFix(const Request& request);
  Reply usbScan(const Request& request);
  // Starts Defender's scan of a drive that Drive accepted; its notice comes when it ends.
  void scanStick(std::string drive);
  // The tick's USB step: a notice, and a scan when asked for, for every stick new since the
  // last tick.
  void usbCare();

  Host h_;
  std::mutex mu_;
  std::unique_lock<std::mutex>* held_ = nullptr;  // the holder's lock, for Unlocked
  bool stopped_ = false;
  std::mutex cleaning_;
  std::mutex progMu_;
  core::Progress progress_;

  engine::core::Tables tables_;
  rampart::Book book_;
  std::string raw_;
  std::optional<Profile> prof_;
  base::List<rampart::LogLine> log_;
  std::vector<Notice> notices_;
  int64_t seq_ = 0;
  std::string wallErr_, vpnErr_, bookNote_, stopsErr_;
  std::map<Trouble, std::string> troubles_;  // the detail last recorded per failing facility
  bool unsaved_ = false;                     // the book in memory is newer than book.json
  std::string kept_;                         // the book as book.json holds it (or, never saved, as it started)
  std::optional<std::string> damaged_;       // a damaged book.json not yet kept aside
  BookLoss bookLoss_ = BookLoss::None;
  base::Time bookTry_;             // when book.json was last read while it could not be
  bool standingKept_ = false;      // the stand-in keeps the VPN on, for a standing kill switch found laid
  bool bookFileGood_ = false;      // book.json holds a book that reads, so a save keeps it as the copy
  bool onCopy_ = false;            // while book.json cannot be read: its kept copy is in use, not a stand-in
  bool blockedMeanwhile_ = false;  // Block everything switched on since; carried into the book read back
  base::Time lastTry_;
  base::Time wallTry_;  // when the bring-up last laid the plan
  base::Time updatersAt_;
  // The policy holds as last pushed, whether any push happened since start, and its error.
  PolicyHolds policySet_;
  bool policyDid_ = false;
  std::string policyErr_;
  bool profileUnreadable_ = false;
  std::string planMark_;
  std::optional<rampart::Lock> settingsLock_;
  std::string settingsLockErr_;
  base::Time openUntil_;
  std::string authKey_;  // an authenticator secret waiting for its first code; never saved
  CyberFile cyber_;
  SeenFile seen_;
  bool seenDirty_ = false;  // sightings not yet in seen.json
  base::Time seenSaved_;
  // A program path's run of stops while its rules allow it.
  struct Miss {
    std::string name;
    base::Time first, last;
    int n = 0;
  };
  std::map<std::string, Miss, std::less<>> stuck_;
  base::Time looked_;
  bool web_ = false;
  base::Time wayFrom_;
  int wayTries_ = 0;
  bool backTry_ = false;
  base::Duration backWait_{0};
  int64_t speedDown_ = 0, speedUp_ = 0;
  Usage use_;
  bool useDirty_ = false;
  base::Time useSaved_;
  std::string useErr_;
  std::deque<std::map<std::string, uint64_t, std::less<>>> recent_;  // the newest ticks' bytes per program
  base::Time countAt_;
  base::Time lastKey_, lastSync_, lastCheck_;
  UpdateView update_;
  bool downloading_ = false;  // a download runs with the lock let go
  static constexpr base::Duration CheckEvery = base::hours(24);
  // Website resting: the names routed now (joined by line feeds), the last error, the
  // browser policies as last set (0 unknown, 1 secure lookups off, 2 taken back), how many
  // names the resting list held, and when each shown site was last logged (the empty name:
  // the last notice); none until the first successful hand-over.
  std::string namesNow_, namesErr_;
  int browsers_ = 0;
  int sitesRest_ = 0;
  std::optional<std::map<std::string, base::Time, std::less<>>> siteSeen_;
  // The Programs page's lines of the last state, kept until the book or the clock moves on.
  ProgramLinesCache programLines_;
  // Rises at every bookMayChange; the lines need no comparison while it stands still.
  uint64_t bookChanges_ = 0;
  // Last, so that running stick scans are waited for before anything they use goes away.
  Checks checks_;
};

}  // namespace windows::core
