#pragma once

// One request and one reply of the pipe between the desktop program and the service, each
// one JSON line. Both programs use these records unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/json_fields.h"
#include "engine/core/tables.h"
#include "windows/clean/item.h"
#include "windows/core/state.h"

namespace windows::core {

struct Request {
  std::string Op{};
  std::string ID{};     // a program, held-update kind or "all", clean kind, lesson, incident or startup entry
  std::string Group{};  // a group
  std::string Path{};   // the application path of a waiting program
  std::string Allow{};  // "yes", "no" or "group"
  bool On = false;      // the switch asked for
  std::string Text{};   // an invite, a server, a PIN or code, a plan or setting as JSON text, ...
  std::string Name{};   // the PC's name
  int64_t After = 0;    // the last notice seen, minutes of a pause, or the time of a clean
  base::List<std::string> List{};  // clean kinds or program IDs
  bool Scheduled = false;          // a clean the scheduled safe clean started

  // A template, so that only the sources that read or write it analyse the table.
  template <typename R = Request>
  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("op", &R::Op),
                      Field("id", &R::ID, Omit::Empty),
                      Field("group", &R::Group, Omit::Empty),
                      Field("path", &R::Path, Omit::Empty),
                      Field("allow", &R::Allow, Omit::Empty),
                      Field("on", &R::On, Omit::Empty),
                      Field("text", &R::Text, Omit::Empty),
                      Field("name", &R::Name, Omit::Empty),
                      Field("after", &R::After, Omit::Empty),
                      Field("list", &R::List, Omit::Empty),
                      Field("scheduled", &R::Scheduled, Omit::Empty)};
  }
};

// A numbered message the tray shows as a balloon.
struct Notice {
  int64_t Seq = 0;
  std::string Text;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("seq", &Notice::Seq), Field("text", &Notice::Text)};
  }
  bool operator==(const Notice&) const = default;
};

// How far a system clean has come; all zero while none runs.
struct Progress {
  bool Running = false;
  std::string Step;
  int Done = 0;
  int Total = 0;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("running", &Progress::Running), Field("step", &Progress::Step, Omit::Empty),
                      Field("done", &Progress::Done), Field("total", &Progress::Total)};
  }
};

// Views that the quick start, sort, data use, safety and health operations build travel as
// JSON kept whole (Raw), so that both programs pass them on untouched.
struct Reply {
  bool OK = false;
  std::string Words;  // the finished sentence for the user
  bool Shut = false;  // refused because the settings are closed
  std::optional<core::State> State;
  base::List<Notice> Notices;
  std::string Speed;              // the speed test's answer as JSON text
  base::List<double> Dials;       // dial positions for download and upload
  base::List<clean::Item> Clean;  // a system scan or clean
  std::optional<clean::Files> Files;
  base::json::Raw Quick;
  base::json::Raw Sort;
  std::optional<core::Progress> Progress;
  base::json::Raw Cost;
  base::json::Raw Secure;
  base::json::Raw Health;
  int64_t Pwned = 0;  // how often the password was found
  std::optional<engine::core::SiteList> Sites;
  std::string Key;   // a new recovery code or the authenticator secret
  std::string Link;  // the authenticator enrolment address

  // A template, so that only the sources that read or write it analyse the table.
  template <typename R = Reply>
  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("ok", &R::OK),
                      Field("words", &R::Words, Omit::Empty),
                      Field("shut", &R::Shut, Omit::Empty),
                      Field("state", &R::State, Omit::Empty),
                      Field("notices", &R::Notices, Omit::Empty),
                      Field("speed", &R::Speed, Omit::Empty),
                      Field("dials", &R::Dials, Omit::Empty),
                      Field("clean", &R::Clean, Omit::Empty),
                      Field("files", &R::Files, Omit::Empty),
                      Field("quick", &R::Quick, Omit::Empty),
                      Field("sort", &R::Sort, Omit::Empty),
                      Field("progress", &R::Progress, Omit::Empty),
                      Field("cost", &R::Cost, Omit::Empty),
                      Field("secure", &R::Secure, Omit::Empty),
                      Field("health", &R::Health, Omit::Empty),
                      Field("pwned", &R::Pwned, Omit::Empty),
                      Field("sites", &R::Sites, Omit::Empty),
                      Field("key", &R::Key, Omit::Empty),
                      Field("link", &R::Link, Omit::Empty)};
  }
};

// A reply that says only whether it was done, and why.
Reply Answer(bool ok, std::string words = {});

}  // namespace windows::core

// Read and written in pipe_records.cpp alone (see base/json_fields.h).
extern template void base::json::detail::Emit(std::string&, const windows::core::Request&, base::json::Style, int);
extern template base::Result<> base::json::detail::FromJson(const base::json::Value&, windows::core::Request&);
extern template void base::json::detail::Emit(std::string&, const windows::core::Reply&, base::json::Style, int);
extern template base::Result<> base::json::detail::FromJson(const base::json::Value&, windows::core::Reply&);
