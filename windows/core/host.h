#pragma once

// The hooks and build settings through which the service core reaches Windows. The service
// host fills one Host at start and hands it to the core, which copies it and never changes it
// again (except UpdaterKinds, which the tick refreshes). The core calls every hook with its
// own lock held unless the operation's code says otherwise.
//
// Wall, Link, Ask, Show, Read, Write, WriteKeeping, Remove, Install and Now are always present: the core
// calls them without a test. Every other hook may be empty; the core then leaves its feature
// out and answers a request for it with a sentence saying this PC cannot do it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stop.h"
#include "base/time.h"
#include "engine/tunnel/config.h"
#include "windows/clean/item.h"
#include "windows/rampart/filter.h"
#include "windows/rampart/holds.h"
#include "windows/rampart/lock.h"

namespace windows::core {

// Whether a file of the data folder is sealed to this PC (the VPN profile, the settings lock) or
// kept as plain text (the book, data use, lessons).
enum class Sealed : bool { No, Yes };

// A connection the firewall stopped.
struct Stop {
  base::Time Time;
  std::string Path;    // application path as the system spelled it
  std::string Remote;  // address and port as text
  std::string Note;    // note of the stopping filter: "rule", "sea", "hold" or "kill"
};

struct LinkStatus {
  base::Time Handshake;  // last handshake; the zero time when there was none
  uint64_t Rx = 0;       // bytes since the tunnel came up
  uint64_t Tx = 0;
};

// Bytes one program moved since the previous count.
struct Traffic {
  std::string Path;  // lower-case application path
  uint64_t Rx = 0;
  uint64_t Tx = 0;
};

// What the Traffic hook hands over: the bytes per program since the previous call, and the
// error that stopped the counting (or kept it from starting) when it stopped. Bytes counted
// before the counting stopped come with the error.
struct TrafficTake {
  std::vector<Traffic> Rows;
  std::optional<base::Error> Error;
};

// The firewall layer. Called by the core's bring-up step and by the tick.
class Wall {
 public:
  virtual ~Wall() = default;
  // Lays the whole filter plan in place of the previous one.
  virtual base::Result<> Apply(const std::vector<rampart::Filter>& plan) = 0;
  // The connections stopped since the previous call.
  virtual base::Result<std::vector<Stop>> Stopped() = 0;
  // Programs whose permit rules could not be laid.
  virtual std::vector<std::string> Unlaid() = 0;
  // Whether a standing kill switch is laid now, also one an earlier run left; asked when the
  // book cannot tell whether the VPN is on.
  virtual bool Standing() = 0;
};

// The tunnel adapter. Called by the bring-up step, the tick and shutdown.
class Link {
 public:
  virtual ~Link() = default;
  // Takes the tunnel down; harmless when it is not up.
  virtual void Down() = 0;
  // Whether the tunnel adapter is up.
  virtual bool Exists() = 0;
  virtual LinkStatus Status() = 0;
  // Brings the tunnel up with the profile, whose endpoint the core has already chosen.
  virtual base::Result<> Up(const engine::tunnel::Config& config) = 0;
};

// The name filter. Called by website resting.
class Names {
 public:
  virtual ~Names() = default;
  // Switches the browsers' own secure name lookups off (true) or back on (false).
  virtual base::Result<> Browsers(bool off) = 0;
  // Routes lookups of the listed site names to the local answerer; an empty list lifts every
  // route and stops the answerer.
  virtual base::Result<> Rest(const std::vector<std::string>& sites) = 0;
};

// A started enrolment: the profile the admin service gave, and the step that finishes it.
// `confirm` is called exactly once: true after the profile is stored (it tells the service),
// false when it could not be stored; either way it closes the enrolment's tunnel.
struct Enrolment {
  std::string Profile;
  std::function<void(bool stored)> Confirm;
};

// Everything the core asks of the outside: the admin service, the download site, invites and
// signatures. Answers are texts with a fixed failed form, so the core never handles a
// transport error; only Enrol and NewDeviceKey fail with an error. The core calls the slow
// ones with its lock released; implementations may be called from several tasks at once.
class Asker {
 public:
  virtual ~Asker() = default;
  // One request to the admin service at `service` ("address:port"), inside the tunnel.
  virtual std::string Ask(std::string_view service, std::string_view method, std::string_view path,
                          std::string_view body) = 0;
  // The same through a short-lived tunnel built from the saved profile text.
  virtual std::string AskOnce(std::string_view profile, std::string_view method, std::string_view path,
                              std::string_view body) = 0;
  // Empty when the invite can be used, else the sentence saying why not.
  virtual std::string CheckInvite(std::string_view link) = 0;
  virtual std::string CheckUpdate(std::string_view service, std::string_view key, int64_t code) = 0;
  // Empty when the newer installer is complete and verified at `target`; else "old",
  // "unverified" or "stopped".
  virtual std::string DownloadUpdate(std::string_view service, std::string_view key, std::string_view target,
                                     int64_t code) = 0;
  virtual base::Result<Enrolment> Enrol(std::string_view link, std::string_view deviceKey, std::string_view name) = 0;
  virtual base::Result<std::string> NewDeviceKey() = 0;
  virtual std::string SiteCheck(std::string_view site, std::string_view key, int64_t code) = 0;
  virtual std::string SiteDownload(std::string_view site, std::string_view key, std::string_view target,
                                   int64_t code) = 0;
  virtual std::string SpeedTest(std::string_view service) = 0;
  virtual bool Verify(std::string_view publicKey, std::string_view text, std::string_view signature) = 0;
};

// Whether a system clean only sizes Windows' own junk or removes it.
enum class CleanWork { Scan, Run };

// What a system scan or clean found or did.
struct CleanResult {
  base::List<clean::Item> Items;
  std::string Words;
};

// Progress of a system clean: the step under way, and how far it is.
using CleanProgress = std::function<void(std::string_view step, int done, int total)>;

struct Host {
  std::shared_ptr<core::Wall> Wall;
  std::shared_ptr<core::Link> Link;
  std::shared_ptr<core::Asker> Ask;
  std::shared_ptr<core::Names> Names;
  // Starts the relay towards the server's web port and answers the local endpoint the tunnel
  // must use; with empty text it stops the relay.
  std::function<base::Result<std::string>(std::string_view server)> Web;
  // Bytes per program since the previous call; called by every tick.
  std::function<TrafficTake()> Traffic;
  // The name servers Windows itself uses.
  std::function<std::vector<std::string>()> Resolvers;
  std::string Self;     // application path of the service program
  std::string Svchost;  // application path of svchost.exe
  std::vector<std::string> Updaters;
  rampart::UpdaterKinds UpdaterKinds;
  std::function<rampart::UpdaterKinds()> FindUpdaters;
  // Sets or lifts the Windows Update and Store holds.
  std::function<base::Result<>(bool windows, bool store)> UpdatePolicy;
  // Application paths of the running programs.
  std::function<std::vector<std::string>()> Running;
  // The application path spelled with a drive letter, for display. The same path always
  // spells the same: the state keeps the lines it showed.
  std::function<std::string(std::string_view path)> Show;
  // A file of the data folder, unsealed when it is Sealed::Yes. A missing file fails with a
  // not-found error, told apart from every other failure.
  std::function<base::Result<std::string>(std::string_view name, Sealed sealed)> Read;
  // Writes a file of the data folder whole, sealed when asked.
  std::function<base::Result<>(std::string_view name, std::string_view bytes, Sealed sealed)> Write;
  // Writes a file of the data folder whole, not sealed, and keeps the file it replaces whole
  // under the name `kept` (what held that name before goes). Cut between the two, a restart
  // finds no file of the name and the replaced one under `kept`. With no file to replace, Write.
  std::function<base::Result<>(std::string_view name, std::string_view bytes, std::string_view kept)> WriteKeeping;
  // Deletes a file of the data folder; removing a missing file is not a failure.
  std::function<base::Result<>(std::string_view name)> Remove;
  std::string UpdatePath;  // where the downloaded installer lies
  // The present size of a file in bytes; used for the download's progress.
  std::function<base::Result<int64_t>(std::string_view path)> SizeOf;
  // Starts the installer detached.
  std::function<base::Result<>(std::string_view path)> Install;
  // The clock, in local time.
  std::shared_ptr<const base::Clock> Now;
  // Records a failure whose detail the state's sentence leaves out, for whoever looks into it
  // (the service's event log or output; never last-error.txt, which is for failed runs). Called
  // with the core lock held, once for each new failure of a facility rather than on every tick
  // it lasts.
  std::function<void(const base::Error& error)> Fault;
  std::function<CleanResult(CleanWork work, const std::vector<std::string>& ids, bool scheduled,
                            const CleanProgress& progress)>
      Clean;
  std::function<clean::Files(std::string_view id)> CleanFiles;
  // Switches a startup entry that starts for every user.
  std::function<base::Result<>(std::string_view id, bool on)> Startup;
  // The safety and health probes, each answering its JSON text.
  std::function<base::Result<std::string>()> Secure;
  std::function<base::Result<std::string>()> Health;
  // Runs one PowerShell command built for a safety fix or a drive scan.
  std::function<base::Result<>(std::string_view command)> SecureFix;
  // Removable drives present now.
  std::function<std::vector<std::string>()> Removable;
  // The leaked-password range lookup for a five-character hash prefix.
  std::function<base::Result<std::string>(std::string_view prefix)> PwnedRange;
  std::string Version;
  int64_t Code = 0;
  std::string UpdateKey;   // empty: no self-update at all
  std::string UpdateSite;  // empty: updates only through the tunnel
  std::string Support;     // empty: no support contact shown
  // The work factor of the PIN's and the recovery code's hashes: the product keeps the full
  // figure; test hosts lower it so that their many locks hash quickly.
  uint32_t LockHashRounds = rampart::kHashRounds;
  // Asked for when the service begins to stop, before the pipe and the core close: from then
  // on no request starts, and work that waited on the network does nothing more (writes no
  // file, starts no installer) and answers Stopping. None: only Close stops the core.
  base::StopToken Stop;
};

}  // namespace windows::core
