// Quick start's view, apply and undo. The view sorts every program of the book into one
// kind; apply switches the ticked programs off on every network and keeps their switches as
// they were in seen.json, so that undo puts them back even after a restart.

#include "windows/core/quick_start.h"

#include <algorithm>
#include <array>
#include <set>

#include "windows/core/core.h"
#include "windows/core/program_notes.h"
#include "windows/core/whole.h"

namespace windows::core {

namespace {

constexpr std::array<std::string_view, 5> KindOrder = {"suggested", "quiet", "sometimes", "often", "kept"};

size_t rank(std::string_view kind) {
  return static_cast<size_t>(std::find(KindOrder.begin(), KindOrder.end(), kind) - KindOrder.begin());
}

// Whole days from `from` to now; -1 when `from` is the zero time. A sighting after now (the
// clock was set back) counts as today.
int64_t wholeDays(base::Time from, base::Time now) {
  if (from.IsZero()) return -1;
  return std::max<int64_t>((now - from) / base::hours(24), 0);
}

std::string_view bareName(std::string_view id) { return id.starts_with("win:") ? id.substr(4) : id; }

// Whether the rules already keep the program off Wi-Fi: they block it now, or its own entry
// switches Wi-Fi off. Only Wi-Fi, the time and the temporary allowances count; the book's
// VPN, At sea and pause switches come and go and say nothing about the program.
bool alreadyResting(const rampart::Book& book, const std::string& id, base::Time now) {
  engine::rules::State s;
  s.Network = "wifi";
  s.Now = now;
  s.Temp = book.temp;
  if (book.rules.Decide(id, s).verdict == engine::rules::Blocked) return true;
  auto entry = book.rules.apps.find(id);
  return entry != book.rules.apps.end() && entry->second.wifi == false;
}

// The kind and, for a kept program, why it is kept.
std::pair<std::string_view, std::string_view> kindOf(const rampart::Book& book, const QuickRow& row, int64_t watching,
                                                     base::Time now) {
  std::string_view bare = bareName(row.ID);
  if (bare.starts_with("corvane")) return {"kept", "Corvane itself"};
  if (row.Group == "system") return {"kept", "Part of Windows that other programs need"};
  if (IsMessaging(bare)) return {"kept", "Messaging program: messages keep arriving"};
  if (row.Group == "banking" || row.Group == "trading") return {"kept", "Banking or trading program: always kept on"};
  if (alreadyResting(book, row.ID, now)) return {"kept", "Already resting"};
  if (row.Days >= 0 && row.Days <= 2) return {"often", ""};
  if (watching < 3 || (row.Days >= 3 && row.Days <= 13)) return {"sometimes", ""};
  if (row.Bytes < QuietBytes) return {"quiet", ""};
  return {"suggested", ""};
}

void setNetworks(engine::rules::Policy& p, std::optional<bool> wifi, std::optional<bool> mobile,
                 std::optional<bool> roaming) {
  p.wifi = wifi;
  p.mobile = mobile;
  p.roaming = roaming;
}

bool sameNetworks(const engine::rules::Policy& a, const engine::rules::Policy& b) {
  return a.wifi == b.wifi && a.mobile == b.mobile && a.roaming == b.roaming;
}

}  // namespace

bool Offered(const QuickRow& row) { return rank(row.Kind) < rank("often"); }

QuickView BuildQuickView(const rampart::Book& book, const SeenFile& seen, const ProgramBytes& bytes, base::Time now) {
  QuickView v;
  v.Watching = wholeDays(seen.Since, now);
  if (!seen.Since.IsZero()) v.Since = base::DateWords(seen.Since.In(now.Offset()));
  v.CanUndo = !seen.Undo.empty();
  for (const auto& [id, program] : book.programs) {
    QuickRow row;
    row.ID = id;
    row.Name = program.name;
    row.Group = book.Group(id);
    if (auto b = bytes.find(id); b != bytes.end()) row.Bytes = b->second;
    if (auto last = seen.Last.find(id); last != seen.Last.end()) row.Days = wholeDays(last->second, now);
    auto [kind, keep] = kindOf(book, row, v.Watching, now);
    row.Kind = kind;
    row.Keep = keep;
    row.Note = ProgramNote(id, row.Group);
    v.Rows.push_back(std::move(row));
  }
  std::stable_sort(v.Rows.begin(), v.Rows.end(), [](const QuickRow& a, const QuickRow& b) {
    if (rank(a.Kind) != rank(b.Kind)) return rank(a.Kind) < rank(b.Kind);
    if (a.Bytes != b.Bytes) return a.Bytes > b.Bytes;
    return a.Name < b.Name;
  });
  return v;
}

ProgramBytes Core::recentBytes(base::Time now) const { return UseByProgram(use_, now, QuickDays); }

QuickView Core::quickView(base::Time now) const { return BuildQuickView(book_, seen_, recentBytes(now), now); }

Reply Core::noteSeen(const Request& r) {
  markSeen(r.ID, now());
  return Answer(true);
}

Reply Core::quickStart() {
  Reply reply = Answer(true);
  reply.Quick = Whole(quickView(now()));
  return reply;
}

// Only programs whose switches really change are blocked, counted and kept for undo: a
// program without a rule entry follows its group and the rule for new programs, which
// Quick start does not touch, and a program ticked twice is blocked once.
Reply Core::quickApply(const std::vector<std::string>& list, base::Time now) {
  std::set<std::string, std::less<>> offered;
  for (const QuickRow& row : quickView(now).Rows) {
    if (Offered(row)) offered.insert(row.ID);
  }
  base::Map<engine::rules::App> undo;
  for (const std::string& id : list) {
    if (!offered.contains(id) || undo.contains(id)) continue;
    auto entry = book_.rules.apps.find(id);
    if (entry == book_.rules.apps.end()) continue;
    engine::rules::App before = entry->second;
    setNetworks(entry->second, /*wifi=*/false, /*mobile=*/false, /*roaming=*/false);
    if (sameNetworks(before, entry->second)) continue;
    undo[id] = std::move(before);
  }
  if (undo.empty()) return Answer(false, std::string(TickFirst));
  size_t n = undo.size();
  Reply reply = finish({}, n == 1 ? std::string("Quick start: 1 program blocked. Undo puts it back.")
                                  : "Quick start: " + std::to_string(n) + " programs blocked. Undo puts them back.");
  // A change that was not saved was undone, so there is nothing of it to undo later.
  if (reply.OK) {
    seen_.Undo = std::move(undo);
    seen_.UndoAt = now;
    saveSeen(now);
  }
  reply.Quick = Whole(quickView(now));
  return reply;
}

Reply Core::quickUndo(base::Time now) {
  if (seen_.Undo.empty()) return Answer(false, std::string(NothingToUndo));
  for (const auto& [id, was] : seen_.Undo) {
    auto entry = book_.rules.apps.find(id);
    if (entry == book_.rules.apps.end()) continue;
    setNetworks(entry->second, was.wifi, was.mobile, was.roaming);
  }
  Reply reply = finish({}, "Last change undone.");
  if (reply.OK) {
    seen_.Undo.clear();
    seen_.UndoAt = {};
    saveSeen(now);
  }
  reply.Quick = Whole(quickView(now));
  return reply;
}

}  // namespace windows::core
