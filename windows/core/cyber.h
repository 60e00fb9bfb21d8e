#pragma once

// The lessons passed and the incident log, kept together in cyber.json. The page knows the
// lessons' texts; the service knows a lesson only by its ID and the day it was passed.

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>

#include "base/json_fields.h"
#include "base/time.h"

namespace windows::core {

// One line of the incident log.
struct Incident {
  base::Time At;     // set by the service, never taken from a request
  std::string Kind;  // one of IncidentKinds
  std::string What;  // never empty
  std::string Done;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("at", &Incident::At), Field("kind", &Incident::Kind), Field("what", &Incident::What),
                      Field("done", &Incident::Done, Omit::Empty)};
  }
  bool operator==(const Incident&) const = default;
};

// What a request may say about a new line: its time is never read from it.
struct IncidentNote {
  std::string Kind;
  std::string What;
  std::string Done;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("kind", &IncidentNote::Kind), Field("what", &IncidentNote::What),
                      Field("done", &IncidentNote::Done)};
  }
};

// The content of cyber.json.
struct CyberFile {
  base::Map<base::Time> Lessons;   // lesson ID -> when it was passed
  base::List<Incident> Incidents;  // newest first

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("lessons", &CyberFile::Lessons), Field("incidents", &CyberFile::Incidents)};
  }
};

// The `cyber` part of the screen state.
struct CyberView {
  base::Map<std::string> Lessons{std::map<std::string, std::string, std::less<>>{}};  // ID -> day key
  base::List<Incident> Incidents;                                                     // null while the log is empty

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("lessons", &CyberView::Lessons), Field("incidents", &CyberView::Incidents)};
  }
};

inline constexpr size_t MaxLessons = 50;
inline constexpr size_t MaxIncidents = 200;
inline constexpr size_t MaxIncidentText = 2000;

// The kinds a user may choose; "isolated" is written only by the isolate operation.
inline constexpr std::string_view IsolatedKind = "isolated";
// A kind as stored: one of the user's kinds, else "other".
std::string IncidentKindOf(std::string_view asked);

// A lower-case letter and 1 to 23 lower-case letters or digits.
bool IsLessonID(std::string_view id);

// Free text made fit to keep: trimmed, line feeds and tabs as blanks, other control
// characters dropped, broken UTF-8 as U+FFFD, at most n characters.
std::string clip(std::string_view text, size_t n);

}  // namespace windows::core
