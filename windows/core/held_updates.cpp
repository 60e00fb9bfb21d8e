// The held-updates view, and the push of the Windows Update and Store holds to Windows' own
// policies: the wishes follow the book, and the hook is called only when they differ from
// what was last handed over (always once after start, to take back what an earlier run left).

#include "windows/core/held_updates.h"

#include "windows/core/core.h"
#include "windows/core/notices.h"
#include "windows/rampart/holds.h"

namespace windows::core {

namespace {

int64_t foundOf(const rampart::UpdaterKinds& paths, std::string_view kind) {
  auto it = paths.find(kind);
  return it == paths.end() ? 0 : static_cast<int64_t>(it->second.size());
}

}  // namespace

UpdatesView Core::updatesView(base::Time now) const { return updatesView(now, rampart::BookUpdaters(book_)); }

UpdatesView Core::updatesView(base::Time now, const std::vector<std::string>& bookUpdaters) const {
  UpdatesView v;
  const rampart::UpdaterKinds paths = rampart::UpdaterPaths(bookUpdaters, h_.UpdaterKinds);
  for (const rampart::HoldKind& kind : rampart::HoldKinds) {
    UpdateKindView row;
    row.ID = std::string(kind.kind);
    row.Name = std::string(kind.title);
    row.What = std::string(kind.description);
    row.Held = book_.held.contains(kind.kind);
    row.Days = rampart::HeldDays(book_, kind.kind, now);
    row.Remind = row.Days >= RemindAfterDays;
    // The Windows Update service runs inside svchost, whose hold filters count as one more.
    row.Found = foundOf(paths, kind.kind) + (kind.kind == "windows" && !h_.Svchost.empty() ? 1 : 0);
    v.Kinds.push_back(std::move(row));
  }
  if (now < book_.updatesUntil) v.OpenUntil = untilWords(now, book_.updatesUntil);
  v.Sea = book_.atSea;
  v.PolicyError = policyErr_;
  return v;
}

void Core::updatePolicy() {
  if (!h_.UpdatePolicy) return;
  base::Time now = this->now();
  PolicyHolds wish{rampart::HeldNow(book_, "windows", now), rampart::HeldNow(book_, "store", now)};
  if (policyDid_ && wish == policySet_) return;
  // Recorded before the call: a push that failed is not tried again until a wish changes.
  policySet_ = wish;
  policyDid_ = true;
  auto pushed = h_.UpdatePolicy(wish.Windows, wish.Store);
  policyErr_ = pushed ? std::string()
                      : "Windows' own update settings could not be changed (" + pushed.error().What() +
                            "). The firewall still holds these updates.";
}

}  // namespace windows::core
