// The screen state, built under the core lock after every operation. The programs' lines come
// from the core's kept copy (see program_lines.h); at most 200 log lines are copied.

#include <algorithm>

#include "engine/plan/format.h"
#include "engine/plan/view.h"
#include "engine/rules/groups.h"
#include "windows/core/core.h"
#include "windows/core/notices.h"
#include "windows/core/program_lines.h"

namespace windows::core {

namespace {

constexpr size_t ShownLogLines = 200;

// "HH:MM" of a time, or empty for the zero time.
std::string clockOrEmpty(base::Time t, base::Time now) {
  return t.IsZero() ? std::string() : base::HourMinute(t.In(now.Offset()));
}

}  // namespace

core::State Core::state(ProgramsText* programs) {
  base::Time now = this->now();
  const rampart::Book& b = book_;
  core::State s;
  s.Stuck = stuckNames(now);
  s.CanEdit = mayEdit();
  s.Connected = connected();
  if (prof_) {
    s.Servers = prof_->Servers();
    s.Server = chosen();
  }
  s.Cyber = cyberView();

  s.Version = h_.Version;
  s.WallError = wallErr_;
  s.VpnError = vpnErr_;
  s.BookNote = bookNote_;
  s.BookUnreadable = bookLost();
  s.VpnOn = b.vpnOn;
  s.AtSea = b.atSea;
  s.BlockAll = b.blockAll;
  s.Enrolled = prof_.has_value();
  s.Update = updateView();
  s.Updates = !h_.UpdateKey.empty();
  s.UpdateWeb = !h_.UpdateSite.empty();
  s.AutoUpdate = !b.autoUpdateOff;
  s.UsbScan = b.usbScan;
  s.SecureOK = static_cast<bool>(h_.Secure);
  s.HealthOK = static_cast<bool>(h_.Health);
  s.PwnedOK = static_cast<bool>(h_.PwnedRange);
  s.Support = h_.Support;
  s.Seq = seq_;
  s.KeepNet = !b.keepNetOff;
  s.LocalNet = b.localNet;
  s.StopsError = stopsErr_;
  s.FirewallOff = b.off;

  if (prof_) {
    s.Device = prof_->Name;
    s.Admin = prof_->Admin;
  }
  s.Quiet = b.rules.quiet;
  if (!b.quietOff) s.QuietUntil = clockOrEmpty(engine::rules::Until(b.rules.quiet, now), now);

  studyState(s, now);
  extraState(s, now);

  if (h_.Link->Exists()) {
    LinkStatus link = h_.Link->Status();
    if (!link.Handshake.IsZero()) s.Handshake = link.Handshake.Unix();
    s.Rx = link.Rx;
    s.Tx = link.Tx;
  }

  s.Synced = b.fleetSync.IsZero() ? 0 : b.fleetSync.Unix();
  s.Profile = b.fleetProfile;
  if (prof_ && !b.dataPlan.empty()) {
    engine::plan::View plan = engine::plan::Read(b.dataPlan);
    if (plan.Known) s.DataPlan = std::move(plan);
  }
  if (h_.Traffic && useErr_.empty()) {
    s.Speed = SpeedView{speedDown_,
                        speedUp_,
                        engine::plan::SpeedLine(speedDown_, speedUp_),
                        engine::plan::Rate(speedDown_),
                        engine::plan::Dial(speedDown_),
                        engine::plan::Dial(speedUp_)};
  }

  const ProgramLines& lines = programLines_.For(b, now, h_.Show, bookChanges_);
  s.Holds = updatesView(now, lines.updaters);
  if (programs) {
    *programs = programLines_.Text();
    s.Programs.Reset();
  } else {
    s.Programs = lines.programs;
  }

  for (std::string_view group : engine::rules::GroupIDs) {
    GroupView g;
    g.ID = std::string(group);
    auto policy = b.rules.groups.find(group);
    g.Allowed = policy != b.rules.groups.end() && policy->second.wifi ? *policy->second.wifi : b.rules.newAppAllowed;
    g.Sea = Listed(b.rules.atSea.allowGroups, group);
    if (auto c = lines.counts.find(group); c != lines.counts.end()) g.Count = c->second;
    s.Groups.push_back(std::move(g));
  }

  for (const rampart::NewProgram& n : b.newPrograms) {
    s.New.push_back(NewView{n.path, n.name, h_.Show(n.path), n.seen.IsZero() ? 0 : n.seen.Unix(), n.sameName});
  }

  size_t shown = std::min(log_.size(), ShownLogLines);
  s.Log.assign(log_.rbegin(), log_.rbegin() + static_cast<std::ptrdiff_t>(shown));
  return s;
}

}  // namespace windows::core
