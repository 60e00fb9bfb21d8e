// Lessons passed and the incident log: cyber.json, read once at start and written whole after
// every change. A failed write keeps the change in memory, so the screen shows it until the
// service restarts.

#include <algorithm>
#include <array>
#include <charconv>

#include "base/json.h"
#include "base/text.h"
#include "windows/core/core.h"

namespace windows::core {

namespace {

constexpr std::string_view CyberFileName = "cyber.json";
constexpr std::array<std::string_view, 7> UserKinds = {"phishing", "malware", "usb",  "account",
                                                       "money",    "lost",    "other"};
constexpr std::string_view NotALesson = "That lesson is not one of Corvane's.";
constexpr std::string_view NotInLog = "That line is no longer in the log.";

// A whole decimal number below the limit, without sign or blanks.
std::optional<size_t> lineIndex(std::string_view text, size_t below) {
  size_t n = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || err != std::errc() || end != text.data() + text.size() || n >= below) return std::nullopt;
  return n;
}

}  // namespace

std::string IncidentKindOf(std::string_view asked) {
  bool known = std::find(UserKinds.begin(), UserKinds.end(), asked) != UserKinds.end();
  return std::string(known ? asked : "other");
}

bool IsLessonID(std::string_view id) {
  if (id.size() < 2 || id.size() > 24 || id[0] < 'a' || id[0] > 'z') return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Trims, maps and cuts, in that order: blanks that dropped control characters leave at an end
// stay, as the user wrote them.
std::string clip(std::string_view text, size_t n) {
  std::string kept;
  std::string_view in = base::TrimSpace(text);
  for (size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      if (c == '\n' || c == '\t') {
        kept += ' ';
      } else if (c >= 32 && c != 127) {
        kept += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t len = base::Utf8Length(in, i);
    if (len == 0) {
      kept += "\xEF\xBF\xBD";
      ++i;
    } else {
      kept.append(in.substr(i, len));
      i += len;
    }
  }
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < kept.size() && chars < n; ++chars) {
    size_t len = std::max<size_t>(1, base::Utf8Length(kept, i));
    out.append(kept.substr(i, len));
    i += len;
  }
  return out;
}

void Core::loadCyber() {
  cyber_ = CyberFile{};
  auto text = h_.Read(CyberFileName, Sealed::No);
  if (!text) return;
  auto file = base::json::Decode<CyberFile>(*text);
  if (!file) return;
  cyber_ = std::move(*file);
}

base::Result<> Core::saveCyber() { return h_.Write(CyberFileName, base::json::Encode(cyber_), Sealed::No); }

CyberView Core::cyberView() const {
  CyberView v;
  for (const auto& [id, at] : cyber_.Lessons) v.Lessons[id] = base::DayKey(at);
  if (!cyber_.Incidents.empty()) v.Incidents = cyber_.Incidents;
  return v;
}

base::Result<> Core::addIncident(base::Time at, std::string kind, std::string what, std::string done) {
  cyber_.Incidents.insert(cyber_.Incidents.begin(), Incident{at, std::move(kind), std::move(what), std::move(done)});
  if (cyber_.Incidents.size() > MaxIncidents) cyber_.Incidents.resize(MaxIncidents);
  return saveCyber();
}

// The block is what matters here: a note that could not be kept is not worth a refusal.
Reply Core::isolate(const Request& r) {
  book_.blockAll = true;
  book_.pausedUntil = {};
  std::string what = clip(r.Text, MaxIncidentText);
  if (what.empty()) what = "Isolated from the network with Isolate this PC.";
  (void)addIncident(now(), std::string(IsolatedKind), std::move(what), "Every program was blocked.");
  return finish({},
                "This PC is isolated: every program is blocked until you turn Block everything off. It is "
                "noted in the incident log.");
}

Reply Core::lessonDone(const Request& r) {
  if (!IsLessonID(r.ID)) return Answer(false, std::string(NotALesson));
  if (cyber_.Lessons.size() >= MaxLessons && !cyber_.Lessons.contains(r.ID)) {
    return Answer(false, std::string(NotALesson));
  }
  cyber_.Lessons[r.ID] = now();
  if (!saveCyber()) return Answer(false, std::string(NotKept));
  return Answer(true, "Lesson done. The date is kept on this PC.");
}

Reply Core::incidentAdd(const Request& r) {
  auto note = base::json::Decode<IncidentNote>(r.Text);
  if (!note) return Answer(false, "Not saved: the note could not be read.");
  std::string what = clip(note->What, MaxIncidentText);
  if (what.empty()) return Answer(false, "Write a few words about what happened.");
  if (!addIncident(now(), IncidentKindOf(note->Kind), std::move(what), clip(note->Done, MaxIncidentText))) {
    return Answer(false, std::string(NotKept));
  }
  return Answer(true, "Noted in the incident log, with the time.");
}

Reply Core::incidentRemove(const Request& r) {
  if (!mayEdit() || shut()) {
    return Answer(false, "Only this PC's admin, with the settings open, can take a line out of the log.");
  }
  std::optional<size_t> at = lineIndex(r.ID, cyber_.Incidents.size());
  if (!at) return Answer(false, std::string(NotInLog));
  cyber_.Incidents.erase(cyber_.Incidents.begin() + static_cast<std::ptrdiff_t>(*at));
  if (!saveCyber()) return Answer(false, std::string(NotKept));
  return Answer(true, "The line was taken out of the log.");
}

}  // namespace windows::core
