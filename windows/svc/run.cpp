#include "windows/svc/run.h"

#include <atomic>
#include <iostream>

#include "base/scope_exit.h"
#include "base/stop.h"
#include "platform/winpath.h"
#include "windows/clean/startup.h"
#include "windows/core/core.h"
#include "windows/core/net.h"
#include "windows/names/policy.h"
#include "windows/svc/clean_hooks.h"
#include "windows/svc/data_folder.h"
#include "windows/svc/data_hooks.h"
#include "windows/svc/link.h"
#include "windows/svc/pipe_core.h"
#include "windows/svc/probes.h"
#include "windows/svc/pwned_range.h"
#include "windows/svc/program_paths.h"
#include "windows/svc/traffic.h"
#include "windows/svc/update_policy.h"
#include "windows/svc/updaters.h"
#include "windows/svc/wall.h"

namespace windows::svc {
namespace {

namespace winpath = platform::winpath;

// Keeps the crash file from growing without end, then sends crash reports to it. Nothing of
// this may stop the service from starting.
void redirectCrashes(const Facilities& f, const std::string& dir) {
  std::string crash = winpath::Join(dir, kCrashFile);
  if (auto info = f.files.Info(crash); info && info->size > kCrashFileLimit) {
    std::string old = winpath::Join(dir, kOldCrashFile);
    (void)f.files.Delete(old);
    (void)f.files.Rename(crash, old);
  }
  (void)f.crash.AppendTo(crash);
}

// Ticks every `every` on the clock until the stop signal; a slow tick delays the next one,
// and ticks never overlap since they run in this task.
void tickUntilStopped(core::Core& core, const StopSignal& stop, const base::Clock& clock, base::Duration every) {
  base::Time next = clock.Now() + every;
  for (;;) {
    base::Duration wait = next - clock.Now();
    if (wait < base::Duration::zero()) wait = base::Duration::zero();
    if (stop.WaitFor(wait)) return;
    core.Tick();
    next += every;
    if (base::Time now = clock.Now(); next < now) next = now;
  }
}

// The core pointer for the name answerer's hooks: empty until the core is built, then set
// once. A reader sees nothing or the finished core.
class CoreCell {
 public:
  void Set(core::Core* c) { core_.store(c, std::memory_order_release); }
  core::Core* Get() const { return core_.load(std::memory_order_acquire); }

 private:
  std::atomic<core::Core*> core_{nullptr};
};

// The answerer with hooks that ask the core once it exists: before, nothing rests, there is
// no upstream server and no safe host. Upstream answers are kept by the service's clock.
std::shared_ptr<names::Answerer> makeAnswerer(const std::shared_ptr<CoreCell>& cell,
                                              std::shared_ptr<const base::Clock> clock) {
  return std::make_shared<names::Answerer>(
      [cell](std::string_view name) {
        core::Core* c = cell->Get();
        return c && c->NameRests(name);
      },
      [cell] {
        core::Core* c = cell->Get();
        return c ? c->Upstream() : std::vector<std::string>{};
      },
      [cell](std::string_view name) {
        core::Core* c = cell->Get();
        return c ? c->SafeName(name) : std::string();
      },
      std::move(clock));
}

// Image files found missing are kept as such on the drive Windows stands on.
MissingFiles missingFiles(const Facilities& f) {
  return {f.clock.get(), std::string(winpath::Volume(f.env.Get("SystemRoot")))};
}

// The data folder, made when missing and checked.
base::Result<std::string> dataFolder(const Facilities& f) {
  auto dir = DataDir(f.env);
  if (!dir) return base::Fail(dir.error());
  if (auto made = MakeDataDir(f.files, f.security, *dir); !made) return base::Fail(made.error());
  return *dir;
}

// The firewall layer, following the tunnel adapter; closed last when the run ends.
base::Result<std::shared_ptr<Wall>> openWall(const Facilities& f, const std::shared_ptr<Link>& link,
                                             base::ScopeExit& closes) {
  auto opened = OpenWall(
      f.filtering, [link] { return link->LUID(); }, *f.clock);
  if (!opened) return base::Fail(opened.error());
  std::shared_ptr<Wall> wall = std::move(*opened);
  closes.Add([wall] { wall->Close(); });
  return wall;
}

// The service program's own application path; empty when its file is not known.
std::string selfId(const Facilities& f, ProgramPaths& paths) {
  if (auto own = f.ownFile()) return paths.AppId(*own);
  return "";
}

// The folder downloaded updates go to, and the crash file.
void prepareDataFolder(const Facilities& f, const std::string& dir) {
  (void)f.files.MakeFolders(winpath::Join(dir, "update"), platform::Access::Owner);
  redirectCrashes(f, dir);
}

// Starts the data-use trace and registers its close; the Traffic hook: its Take, or the start
// error at every call.
std::function<core::TrafficTake()> startTraffic(const Facilities& f, base::ScopeExit& closes) {
  // The reader may ask for a path until the trace is closed, so it keeps its own paths.
  auto paths = std::make_shared<ProgramPaths>(f.devices, f.processes, f.files, missingFiles(f));
  auto ask = [paths, &processes = f.processes](uint32_t pid) {
    auto image = processes.ImagePath(pid);
    return image ? paths->RunningId(*image) : std::string();
  };
  auto opened = Traffic::Open(*f.tracing, ask, f.clock);
  if (!opened) {
    return [error = opened.error()] { return core::TrafficTake{{}, error}; };
  }
  std::shared_ptr<Traffic> traffic = std::move(*opened);
  closes.Add([traffic] { traffic->Close(); });
  return [traffic] { return traffic->Take(); };
}

// The answerer, whose tasks stop and are waited for after the core's Close (registered later, so
// run earlier) lifted the routes, and before the core goes away.
std::shared_ptr<names::Answerer> startAnswerer(const std::shared_ptr<CoreCell>& cell, const Facilities& f,
                                               base::ScopeExit& closes) {
  std::shared_ptr<names::Answerer> answerer = makeAnswerer(cell, f.clock);
  closes.Add([answerer] {
    answerer->Stop();
    answerer->Drain();
  });
  return answerer;
}

// What the run-up made before the core, for its hooks.
struct Made {
  const std::string& dir;
  ProgramPaths& paths;
  const DataFiles& files;
  std::shared_ptr<Wall> wall;
  std::shared_ptr<Link> link;
  std::string self;
  std::function<core::TrafficTake()> traffic;
  std::shared_ptr<names::Answerer> answerer;
  base::StopToken stop;
};

// The name-resolution policy over the answerer, and the name servers Windows uses.
void bindNames(core::Host& h, const Facilities& f, const std::shared_ptr<names::Answerer>& answerer,
               const std::string& systemRoot) {
  if (f.machine.registry && f.machine.programs && winpath::IsAbs(systemRoot)) {
    auto filter = std::make_shared<names::Names>(answerer, *f.machine.registry, *f.machine.programs, systemRoot);
    filter->SetPort(f.namePort);
    h.Names = filter;
  }
  // Asked with every question the answerer does not refuse.
  if (f.adapters) {
    h.Resolvers = [recent = std::make_shared<names::RecentResolvers>(*f.adapters, f.clock)] { return (*recent)(); };
  }
}

void bindUpdaters(core::Host& h, const Facilities& f, ProgramPaths& paths) {
  UpdaterPlaces updaters{.env = &f.env, .files = &f.files, .paths = &paths, .registry = f.machine.registry};
  h.Updaters = Updaters(updaters);
  h.UpdaterKinds = UpdaterKinds(updaters);
  h.FindUpdaters = [updaters] { return UpdaterKinds(updaters); };
  if (platform::Registry* registry = f.machine.registry) {
    h.UpdatePolicy = [registry](bool windows, bool store) { return UpdatePolicy(*registry, windows, store); };
  }
}

// The state words a failing facility for the user; its detail goes where an administrator
// reads the service's troubles. The run goes on, so last-error.txt, which tells of failed runs
// alone, is left as it is.
std::function<void(const base::Error&)> faultTo(std::shared_ptr<platform::EventLog> log) {
  return [log = std::move(log)](const base::Error& e) {
    if (log) {
      log->Warning(e.What());
    } else {
      std::cerr << "corvane-svc: " << e.What() << "\n";
    }
  };
}

void bindBuild(core::Host& h, const Build& build) {
  h.Version = build.Version;
  h.Code = build.Code;
  h.UpdateKey = build.UpdateKey;
  h.UpdateSite = build.UpdateSite;
  h.Support = build.Support;
}

// The core's hooks, from what the run-up made and the machine.
core::Host hostFor(const Facilities& f, const Build& build, Made m) {
  std::string systemRoot = f.env.Get("SystemRoot");
  core::Host h;
  h.Stop = m.stop;
  h.Wall = std::move(m.wall);
  h.Link = m.link;
  h.Ask = std::make_shared<core::Net>(*f.clock, f.dial, f.https, h.Stop, f.localPath);
  h.Web = [link = m.link](std::string_view server) { return link->Web(server); };
  h.Self = std::move(m.self);
  h.Traffic = std::move(m.traffic);
  bindNames(h, f, m.answerer, systemRoot);
  if (winpath::IsAbs(systemRoot)) h.Svchost = m.paths.AppId(winpath::Join(systemRoot, "System32", "svchost.exe"));
  bindUpdaters(h, f, m.paths);
  BindDataHooks(h, m.files, m.paths, f.processes);
  h.UpdatePath = UpdatePath(m.dir);
  h.SizeOf = [&files = f.files](std::string_view p) -> base::Result<int64_t> {
    auto i = files.Info(p);
    if (!i) return base::Fail(i.error());
    return i->size;
  };
  h.Now = f.clock;
  h.Fault = faultTo(f.log);
  h.Startup = [machine = f.machine](std::string_view id, bool on) {
    return clean::SetStartup(machine, id, on, /*allowMachine=*/true);
  };
  BindSystemClean(h, f.machine);
  BindProbes(h, f.machine.programs, systemRoot, f.machine.drives);
  BindPwnedRange(h, f.https, f.clock, build.RangeSite);
  bindBuild(h, build);
  return h;
}

// The core, seen by the answerer's hooks from now on.
std::shared_ptr<core::Core> startCore(core::Host h, CoreCell& cell, base::ScopeExit& closes) {
  std::shared_ptr<core::Core> core = core::Core::New(std::move(h));
  cell.Set(core.get());
  closes.Add([core] { core->Close(); });
  return core;
}

// The pipe, served from now on. When the run ends the requests under way are asked to stop
// first, then the server stops.
base::Result<> servePipe(const Facilities& f, const std::shared_ptr<core::Core>& core, base::StopSource stopping,
                         base::ScopeExit& closes) {
  auto listener = ListenPipe(f.pipes);
  if (!listener) return base::Fail(listener.error());
  auto server = std::make_shared<PipeServer>(std::move(*listener), CoreHandler(core));
  closes.Add([server] { server->Stop(); });
  closes.Add([stopping]() mutable { stopping.RequestStop(); });
  server->Start();
  return {};
}

}  // namespace

void WriteLastError(const platform::Environment& env, const platform::Files& files, const platform::Security& security,
                    base::Time now, const base::Error& error) {
  auto dir = DataDir(env);
  if (!dir || !CheckDataDir(files, security, *dir)) return;
  (void)files.Write(winpath::Join(*dir, "last-error.txt"), LastErrorLine(now, error), platform::Access::Owner);
}

base::Result<> Run(const Facilities& f, const StopSignal& stop, const Build& build) {
  auto dir = dataFolder(f);
  if (!dir) return base::Fail(dir.error());
  // The core's hooks hold these by reference and its Close still writes through them, so they
  // are made before the closes and go away only after every close has run.
  ProgramPaths paths(f.devices, f.processes, f.files, missingFiles(f));
  // A save whose flush failed after its rename is done; the disk's trouble goes to the log.
  DataFiles files(*dir, f.files, f.protect, faultTo(f.log));

  // What the run-up opens is closed newest first when the run ends by any way.
  base::ScopeExit closes;
  auto link = std::make_shared<Link>(f.driver, f.ip, f.clock);
  auto wall = openWall(f, link, closes);
  if (!wall) return base::Fail(wall.error());
  std::string self = selfId(f, paths);
  prepareDataFolder(f, *dir);
  // Data use is optional: without its trace the service runs on and the core shows why.
  std::function<core::TrafficTake()> traffic;
  if (f.tracing) traffic = startTraffic(f, closes);
  auto cell = std::make_shared<CoreCell>();
  auto answerer = startAnswerer(cell, f, closes);
  // Asked for first when the run ends: the network waits of requests under way end at once,
  // and what they would have done afterwards is not done.
  base::StopSource stopping;
  Made made{*dir, paths, files, *wall, link, std::move(self), std::move(traffic), answerer, stopping.Token()};
  auto core = startCore(hostFor(f, build, std::move(made)), *cell, closes);
  if (auto served = servePipe(f, core, stopping, closes); !served) return served;
  tickUntilStopped(*core, stop, *f.clock, f.tickEvery);
  return {};
}

}  // namespace windows::svc
