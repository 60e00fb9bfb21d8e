#pragma once

// The filtering engine of the stand-in PC (filtering/engine.json, see filtering_state.h). Every
// change reads the state again and writes it whole under a lock, so the service, the release
// verb and the PC tool all see one engine; a transaction holds that lock from its begin to its
// end and writes once, at the commit. Reading writes nothing. Before each call the engine forgets the sessions
// whose owning process has ended, and with a dynamic one everything it laid, as the real
// engine does when a process dies holding a session.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/time.h"
#include "platform/filtering.h"
#include "platform/model/filtering_state.h"
#include "platform/model/owner.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

// One connect attempt, as the tool or a test asks for it.
struct Connection {
  std::string app;  // the application identifier, byte for byte
  AddrPort remote;  // decides the layer; a loopback address sets the loopback flag
  uint8_t protocol = 0;
  uint64_t luid = 0;             // the local interface; 0 for none of the tunnel's
  std::optional<Address> local;  // the local address, when known
};

struct Verdict {
  bool permit = true;
  std::string rule;         // the deciding rule's name; empty when no rule matched
  uint64_t ruleNumber = 0;  // its kernel number, 0 when none
};

class ModelFilteringEngine final : public platform::FilteringEngine {
 public:
  ModelFilteringEngine(StandInPc pc, const base::Clock& clock, ProcessOwner owner = ProcessOwner::Self());

  base::Result<std::unique_ptr<FilterSession>> Open(std::string_view name, std::string_view description,
                                                    bool dynamic) override;
  base::Result<uint64_t> RuleNumber(const Guid& id) override;

  // Decides the connection as the engine arbitrates; a block is kept as a drop event.
  base::Result<Verdict> Classify(const Connection& c);
  // Everything laid now, for listing.
  base::Result<EngineRecord> State();
  // The engine service restarts (as at a restart of Windows, the stretch before the service
  // runs left out): every session ends and only the persistent objects remain (the boot-time
  // rules too, kept for the next start).
  base::Result<> Restart();
  // The engine's service stops: as at a restart only the persistent objects remain, and until
  // it starts again every open and every call of a session fails with a closed-connection
  // error. Sessions of before stay lost once it runs again.
  base::Result<> StopEngineService();
  base::Result<> StartEngineService();  // (not StartService: windows.h makes that a macro)
  // The machine starts again: as when the engine's service stops, every session ends and only
  // the persistent and boot-time objects remain; until StartEngineService only the boot-time
  // rules classify, and then the persistent ones.
  base::Result<> Boot();
  // A power cut for tests: the next service process (one the service manager started) dies at
  // once, right after its n-th write of the engine's state, and the cut is used up; 0 takes it
  // back. Kept in filtering/cut-after.
  base::Result<> CutAfter(uint64_t writes);
  // A refusal for tests: while on, every commit of a transaction fails and changes nothing, as
  // the engine's commit may. Kept in filtering/refuse-commits (present while on), so a test
  // can switch it for another process.
  base::Result<> RefuseCommits(bool on);

 private:
  StandInPc pc_;
  const base::Clock& clock_;
  ProcessOwner owner_;
};

// Loads the state under its lock, forgets what died with its process, lets edit change it and
// saves it when edit succeeds. Used by the engine and its sessions.
base::Result<> ChangeEngine(const StandInPc& pc, const std::function<base::Result<>(EngineRecord&)>& edit);
// Lets view look at the state as the file holds it, without the lock and without writing,
// unless sessions of ended processes must be forgotten first.
base::Result<> ReadEngine(const StandInPc& pc, const std::function<base::Result<>(const EngineRecord&)>& view);

}  // namespace platform::model
