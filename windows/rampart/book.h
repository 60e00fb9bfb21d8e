#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fields.h"
#include "base/time.h"
#include "engine/core/tables.h"
#include "engine/rules/set.h"
#include "engine/rules/state.h"

namespace windows::rampart {

// A known program: its lower-case file name and its application paths, sorted, no repeats.
struct Program {
  std::string name;
  base::List<std::string> paths;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &Program::name), Field("paths", &Program::paths)};
  }
  bool operator==(const Program&) const = default;
};

// A program waiting under New programs for the user's answer.
struct NewProgram {
  std::string id;
  std::string name;
  std::string path;
  base::Time seen;
  bool sameName = false;  // a known program has this ID: this is another copy in another folder

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("id", &NewProgram::id), Field("name", &NewProgram::name), Field("path", &NewProgram::path),
                      Field("seen", &NewProgram::seen), Field("sameName", &NewProgram::sameName)};
  }
  bool operator==(const NewProgram&) const = default;
};

// One line of the stopped-connection log.
struct LogLine {
  base::Time time;
  std::string id;
  std::string name;
  std::string remote;
  std::string why;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("time", &LogLine::time), Field("id", &LogLine::id), Field("name", &LogLine::name),
                      Field("remote", &LogLine::remote), Field("why", &LogLine::why)};
  }
};

// Programs that carry the network connection itself.
inline constexpr std::array<std::string_view, 2> NetworkCoreIDs = {"win:system", "win:svchost.exe"};

// The book's verdict for one program.
struct Ruling {
  bool allowed = false;
  std::string why;
  bool operator==(const Ruling&) const = default;
};

// What seeing an application path did to the book.
struct Sighting {
  bool changed = false;
  std::optional<NewProgram> queued;  // the entry put under New programs, if any
};

// Everything the service remembers about protection, saved as book.json.
struct Book {
  engine::rules::Set rules;
  base::Map<Program> programs;
  base::List<NewProgram> newPrograms;  // "new": waiting for an answer, oldest first
  bool vpnOn = false;
  bool atSea = false;
  bool blockAll = false;
  bool usbScan = false;
  base::Time studyBreakUntil;
  std::string studyBreakDay;
  int studyBreaks = 0;
  bool off = false;
  bool keepNetOff = false;
  bool localNet = false;
  base::Map<base::Time> held;
  base::Time updatesUntil;
  base::Time pausedUntil;
  base::Time learnUntil;
  base::List<std::string> learned;
  bool welcome = false;
  std::string server;
  base::Map<base::Time> temp;
  std::string fleetPin;
  int64_t fleetProfile = 0;
  base::Time fleetSync;
  base::List<std::string> fleetNew;
  std::string dataPlan;
  bool autoUpdateOff = false;
  std::string autoUpdateNight;

  // Held in memory only: the service core sets these whenever it refreshes the plans.
  bool quietOff = false;
  bool studyOff = false;
  // The volume Windows lives on, set by the service host at start; not saved.
  std::string systemVolume;

  // A template, so that only the sources that read or write it analyse the table.
  template <typename B = Book>
  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("rules", &B::rules),
                      Field("programs", &B::programs),
                      Field("new", &B::newPrograms),
                      Field("vpnOn", &B::vpnOn),
                      Field("atSea", &B::atSea),
                      Field("blockAll", &B::blockAll),
                      Field("usbScan", &B::usbScan, Omit::Empty),
                      Field("studyBreakUntil", &B::studyBreakUntil),
                      Field("studyBreakDay", &B::studyBreakDay, Omit::Empty),
                      Field("studyBreaks", &B::studyBreaks, Omit::Empty),
                      Field("off", &B::off, Omit::Empty),
                      Field("keepNetOff", &B::keepNetOff, Omit::Empty),
                      Field("localNet", &B::localNet, Omit::Empty),
                      Field("held", &B::held, Omit::Empty),
                      Field("updatesUntil", &B::updatesUntil),
                      Field("pausedUntil", &B::pausedUntil),
                      Field("learnUntil", &B::learnUntil),
                      Field("learned", &B::learned, Omit::Empty),
                      Field("welcome", &B::welcome, Omit::Empty),
                      Field("server", &B::server, Omit::Empty),
                      Field("temp", &B::temp, Omit::Empty),
                      Field("fleetPin", &B::fleetPin, Omit::Empty),
                      Field("fleetProfile", &B::fleetProfile, Omit::Empty),
                      Field("fleetSync", &B::fleetSync),
                      Field("fleetNew", &B::fleetNew, Omit::Empty),
                      Field("dataPlan", &B::dataPlan, Omit::Empty),
                      Field("autoUpdateOff", &B::autoUpdateOff, Omit::Empty),
                      Field("autoUpdateNight", &B::autoUpdateNight, Omit::Empty)};
  }
  bool operator==(const Book&) const = default;

  // The book as saved: indented by one space per level.
  std::string JSON() const;
  // The verdict input for the rules at now.
  engine::rules::State State(base::Time now) const;

  // Whether the program may connect now, with the book's own switches on top of the rules.
  Ruling Decide(std::string_view id, base::Time now) const;
  // Why a connection was stopped, given the note of the filter that stopped it.
  std::string WhyStopped(std::string_view note, std::string_view id, std::string_view path, base::Time now) const;

  // Records a path of a program; an existing rule entry is never changed. Refuses an empty ID
  // and a group that is not one of the rule set's groups, as every edit refuses what the saved
  // book could not be read back with.
  base::Result<> Add(std::string_view id, std::string_view name, std::string_view path, std::string_view group);
  void Forget(std::string_view id);
  // The program's group, or other when it has no entry or an empty group.
  std::string Group(std::string_view id) const;
  base::Result<> SetGroup(std::string_view group, bool allow);
  base::Result<> MoveMany(const std::vector<std::string>& ids, std::string_view group);
  void SeaProgram(std::string_view id, bool on);
  // Refuses to put a name that is no group on the At sea list.
  base::Result<> SeaGroup(std::string_view group, bool on);
  // Answers the waiting entry with exactly this path; nothing when none waits there.
  std::optional<NewProgram> Answer(std::string_view path, bool allow);
  // Takes a waiting program into the book, blocked.
  void admit(std::string_view id);

  int BreaksLeft(base::Time now) const;
  bool TakeBreak(base::Time now);
  // Ends every switch whose time has come; true when anything changed.
  bool Expire(base::Time now);

  // Whether the path is part of Windows on this PC.
  bool IsSystem(std::string_view path) const;
  // Takes in, learns or queues a program seen for the first time. `online` tells whether it
  // was seen going online (a stopped connection or data use) rather than only running.
  Sighting seen(std::string_view path, base::Time now, bool online);

  // Follows a verified fleet profile; fails as a whole, changing nothing, when it cannot be read.
  base::Result<int64_t> Follow(std::string_view profile, std::string_view device,
                               const engine::rules::ServiceIds& isService = engine::core::IsService);
  // Takes one verified admin answer; the sentence for the user, or empty when it does not apply.
  std::string TakeAnswer(std::string_view answer, std::string_view device, std::string_view label, base::Time now);
};

// The starting book.
Book NewBook();
// Reads book.json: decodes, validates and completes it.
base::Result<Book> ParseBook(std::string_view text,
                             const engine::rules::ServiceIds& isService = engine::core::IsService);

// The note shown when the saved book could not be read and the starting book took its place.
inline constexpr std::string_view UnreadableBookNote =
    "The saved rules could not be read, so Corvane started again with the starting rules.";

struct LoadedBook {
  Book book;
  std::string note;  // UnreadableBookNote when the saved text was replaced
};
// The book from the saved text: the parsed book, or the starting book with the note when the
// text cannot be read.
LoadedBook LoadBook(std::string_view text, const engine::rules::ServiceIds& isService = engine::core::IsService);

inline constexpr std::string_view UnreadableRules =
    "New rules arrived but could not be read. The last working rules stay in use.";

// Follows a fleet profile on a copy of the book (made through its saved text) and gives the
// copy back; the book itself is never touched.
base::Result<Book> FollowOnCopy(const Book& book, std::string_view profile, std::string_view device,
                                const engine::rules::ServiceIds& isService = engine::core::IsService);

}  // namespace windows::rampart

// Read and written in book_json.cpp alone (see base/json_fields.h).
extern template void base::json::detail::Emit(std::string&, const windows::rampart::Book&, base::json::Style, int);
extern template base::Result<> base::json::detail::FromJson(const base::json::Value&, windows::rampart::Book&);
