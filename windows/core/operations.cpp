// Every operation of the pipe in one table: its name as the page sends it, its gate, where it
// runs and what runs it. The dispatch reads only this table, so a name missing here is not
// understood, whatever code exists for it.

#include <algorithm>

#include "windows/core/core.h"

namespace windows::core {

std::span<const Operation> Core::Operations() {
  using enum Gate;
  using enum Lane;
  using R = const Request&;
  static constexpr Operation Table[] = {
      // The screen.
      {"state", Open, Locked, [](Core&, R) { return Answer(true); }},
      {"notices", Open, LockedBare, [](Core& c, R r) { return c.notices(r.After); }},
      {"seen", Open, LockedBare, [](Core& c, R r) { return c.noteSeen(r); }},

      // The rules.
      {"program", Admin, Locked, [](Core& c, R r) { return c.setProgram(r); }},
      {"group", Admin, Locked, [](Core& c, R r) { return c.setGroup(r); }},
      {"move", Admin, Locked, [](Core& c, R r) { return c.moveProgram(r); }},
      {"forget", Admin, Locked, [](Core& c, R r) { return c.forgetProgram(r); }},
      {"answer", Admin, Locked, [](Core& c, R r) { return c.answerWaiting(r); }},
      {"seaList", Admin, Locked, [](Core& c, R r) { return c.seaList(r); }},
      {"quiet", Admin, Locked, [](Core& c, R r) { return c.setPlan(r); }},
      {"study", Admin, Locked, [](Core& c, R r) { return c.setPlan(r); }},
      {"family", Admin, Locked, [](Core& c, R r) { return c.family(r); }},
      {"learn", Admin, Locked, [](Core& c, R r) { return c.learn(r); }},
      {"learnedKeep", Admin, Locked, [](Core& c, R) { return c.learnedKeep(); }},
      {"learnedBlock", Admin, Locked, [](Core& c, R r) { return c.learnedBlock(r); }},
      {"moveMany", Admin, Locked, [](Core& c, R r) { return c.moveMany(r); }},
      {"startupSet", Admin, Locked, [](Core& c, R r) { return c.startupSet(r); }},
      {"cleanCost", Open, Locked, [](Core& c, R r) { return c.costAnswer(r); }},

      // Quick start and Sort.
      {"quickStart", Open, Locked, [](Core& c, R) { return c.quickStart(); }},
      {"quickApply", Admin, Locked, [](Core& c, R r) { return c.quickApply(r.List, c.now()); }},
      {"quickUndo", Admin, Locked, [](Core& c, R) { return c.quickUndo(c.now()); }},
      {"sortPreview", Open, Locked, [](Core& c, R) { return c.withSort(Answer(true)); }},
      {"sortApply", Admin, Locked, [](Core& c, R r) { return c.withSort(c.sortApply(r.List, c.now())); }},
      {"sortUndo", Admin, Locked, [](Core& c, R) { return c.withSort(c.sortUndo(c.now())); }},

      // The switches. Switching protection back on, or pausing less, never waits for the PIN.
      {"firewall", ClosedWhenOff, Locked, [](Core& c, R r) { return c.firewall(r.On); }},
      {"blockAll", ClosedWhenOff, Locked, [](Core& c, R r) { return c.setBlockAll(r); }},
      {"pause", ClosedWhenOn, Locked, [](Core& c, R r) { return c.pause(r); }},
      {"keepNet", Admin, Locked, [](Core& c, R r) { return c.setKeepNet(r); }},
      {"localNet", Admin, Locked, [](Core& c, R r) { return c.setLocalNet(r); }},
      {"usbAuto", Admin, Locked, [](Core& c, R r) { return c.setUsbScan(r); }},
      {"sea", Closed, Locked, [](Core& c, R r) { return c.setAtSea(r); }},

      // The VPN and the speed test.
      {"vpn", Closed, Locked, [](Core& c, R r) { return c.vpn(r.On); }},
      {"server", Closed, Locked, [](Core& c, R r) { return c.server(r.Text); }},
      {"speed", Open, Network, [](Core& c, R) { return c.speed(); }},

      // Updates.
      {"autoUpdate", Closed, Locked, [](Core& c, R r) { return c.setAutoUpdate(r); }},
      {"updateHold", Admin, Locked, [](Core& c, R r) { return c.updateHold(r.ID, r.On); }},
      {"updatesOpen", Admin, Locked, [](Core& c, R r) { return c.updatesOpen(r.On); }},
      {"update", Open, Network, [](Core& c, R r) { return c.doUpdate(r.Text); }},

      // The company's admin service.
      {"enrol", Closed, Network, [](Core& c, R r) { return c.enrol(r.Text, r.Name); }},
      {"leave", Closed, Locked, [](Core& c, R) { return c.leave(); }},
      {"sync", Open, Network,
       [](Core& c, R) {
         std::string said = c.sync(/*once=*/true);
         if (said.empty()) said = SyncDone;
         bool ok = !SyncFailed(said) && said != Stopping;
         return Answer(ok, std::move(said));
       }},
      {"order", Open, Network, [](Core& c, R r) { return c.setOrder(r.Text); }},
      {"ask", Open, Network, [](Core& c, R r) { return c.askUnblock(r.ID); }},
      {"sites", Open, Locked, [](Core& c, R) { return c.sites(); }},

      // The settings lock. Recovery checks the closed settings itself: it answers differently.
      {"pinSet", Admin, Locked, [](Core& c, R r) { return c.pinSet(r); }},
      {"pinLock", Open, Locked, [](Core& c, R) { return c.pinLock(); }},
      {"pinUnlock", Open, Locked, [](Core& c, R r) { return c.openSettings(r); }},
      {"codeUnlock", Open, Locked, [](Core& c, R r) { return c.openSettings(r); }},
      {"pinForgot", Open, Locked, [](Core& c, R r) { return c.pinForgot(r); }},
      {"pinRemove", Admin, Locked, [](Core& c, R) { return c.pinRemove(); }},
      {"pinRecovery", Open, Locked, [](Core& c, R) { return c.pinRecovery(); }},
      {"authBegin", Admin, Locked, [](Core& c, R) { return c.authBegin(); }},
      {"authSave", Admin, Locked, [](Core& c, R r) { return c.authSave(r); }},
      {"authRemove", Admin, Locked, [](Core& c, R) { return c.authRemove(); }},
      {"studyBreak", Open, Locked, [](Core& c, R) { return c.studyBreak(); }},

      // Lessons and the incident log.
      {"isolate", Open, Locked, [](Core& c, R r) { return c.isolate(r); }},
      {"lessonDone", Open, Locked, [](Core& c, R r) { return c.lessonDone(r); }},
      {"incidentAdd", Open, Locked, [](Core& c, R r) { return c.incidentAdd(r); }},
      {"incidentRemove", Open, Locked, [](Core& c, R r) { return c.incidentRemove(r); }},

      // The checks, which wait on Windows or the network. A fix and the whole-PC clean check
      // this PC's own rights themselves, under the core lock.
      {"healthCheck", Open, Unlocked, [](Core& c, R) { return c.healthCheck(); }},
      {"secureCheck", Open, Unlocked, [](Core& c, R) { return c.secureCheck(); }},
      {"secureFix", Open, Unlocked, [](Core& c, R r) { return c.secureFix(r); }},
      {"usbScan", Open, Unlocked, [](Core& c, R r) { return c.usbScan(r); }},
      {"pwCheck", Open, Unlocked, [](Core& c, R r) { return c.pwCheck(r); }},

      // The system clean.
      {"cleanScan", Open, Apart, [](Core& c, R r) { return c.cleanScanOrRun(r); }},
      {"cleanRun", Open, Apart, [](Core& c, R r) { return c.cleanScanOrRun(r); }},
      {"cleanFiles", Open, Apart, [](Core& c, R r) { return c.cleanFiles(r); }},
      {"cleanProgress", Open, Glance, [](Core& c, R) { return c.cleanProgress(); }},
  };
  return Table;
}

const Operation* Core::FindOperation(std::string_view name) {
  std::span<const Operation> all = Operations();
  auto found = std::find_if(all.begin(), all.end(), [&](const Operation& o) { return o.Name == name; });
  return found == all.end() ? nullptr : &*found;
}

}  // namespace windows::core
