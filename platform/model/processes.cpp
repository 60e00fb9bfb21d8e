#include "platform/model/processes.h"

#include <algorithm>
#include <filesystem>

#include "base/json.h"
#include "platform/model/state_file.h"
#include "platform/model/state_lock.h"
#include "platform/winpath.h"

namespace platform::model {
namespace {

constexpr uint32_t kOwnPid = 5000;
constexpr uint32_t kFirstPid = 1000;

struct running {
  uint32_t pid = 0;
  std::string name;
  uint32_t session = 0;
  bool closesWhenAsked = true;
  std::string path;
  base::List<std::string> args;
  bool detached = false;
  bool brokeAway = false;
  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("pid", &running::pid),
                      Field("name", &running::name),
                      Field("session", &running::session),
                      Field("closesWhenAsked", &running::closesWhenAsked),
                      Field("path", &running::path, Omit::Empty),
                      Field("args", &running::args, Omit::Empty),
                      Field("detached", &running::detached, Omit::Empty),
                      Field("brokeAway", &running::brokeAway, Omit::Empty)};
  }
};

struct job {
  bool breakAwayAllowed = true;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("breakAwayAllowed", &job::breakAwayAllowed)};
  }
};

struct own {
  uint32_t pid = kOwnPid;
  uint32_t session = 1;
  std::string executable = "C:\\Program Files\\Corvane\\corvane.exe";
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("pid", &own::pid), Field("session", &own::session), Field("executable", &own::executable)};
  }
};

struct table {
  own self;
  base::List<running> processes;
  uint32_t nextPid = kFirstPid;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("own", &table::self), Field("processes", &table::processes),
                      Field("nextPid", &table::nextPid)};
  }
};

base::Result<table> load(const std::string& file) {
  auto text = ReadState(file);
  if (!text) {
    if (text.error().IsNotFound()) return table{};
    return base::Fail(base::Wrap("processes", text.error()));
  }
  auto t = base::json::Decode<table>(*text);
  if (!t) return base::Fail(base::Wrap("processes", t.error()));
  return t;
}

// A read outside the writers' lock: whole, since the file is only ever replaced whole.
base::Result<table> read(const std::string& file) {
  StateLock reading(file, StateLock::Reading);
  return load(file);
}

base::Result<> save(const std::string& file, const table& t) {
  if (auto w = WriteState(file, base::json::Encode(t)); !w) return base::Fail(base::Wrap("processes", w.error()));
  return {};
}

// Windows numbers processes in steps of four; the own pid is never handed out again.
uint32_t takePid(table& t) {
  uint32_t pid = t.nextPid;
  auto taken = [&](uint32_t p) {
    return p == 0 || p == t.self.pid ||
           std::any_of(t.processes.begin(), t.processes.end(), [&](const running& r) { return r.pid == p; });
  };
  while (taken(pid)) pid += 4;
  t.nextPid = pid + 4;
  return pid;
}

base::Result<job> loadJob(const std::string& file) {
  auto text = ReadState(file);
  if (!text) {
    if (text.error().IsNotFound()) return job{};
    return base::Fail(base::Wrap("processes", text.error()));
  }
  auto j = base::json::Decode<job>(*text);
  if (!j) return base::Fail(base::Wrap("processes", j.error()));
  return j;
}

}  // namespace

ModelProcesses::ModelProcesses(StandInPc pc) : pc_(std::move(pc)) {}

std::string ModelProcesses::stateFile() const { return pc_.StatePath("processes.json"); }

std::string ModelProcesses::jobFile() const { return pc_.StatePath("job.json"); }

// The readers take no writer's lock: the file is only ever replaced whole, and the service
// reads it every few seconds while it learns the PC.
base::Result<std::vector<ProcessEntry>> ModelProcesses::Snapshot() const {
  auto t = read(stateFile());
  if (!t) return base::Fail(t.error());
  std::vector<ProcessEntry> out;
  out.push_back({t->self.pid, std::string(winpath::Base(t->self.executable))});
  for (const auto& r : t->processes) out.push_back({r.pid, r.name});
  return out;
}

base::Result<uint32_t> ModelProcesses::SessionOf(uint32_t pid) const {
  auto t = read(stateFile());
  if (!t) return base::Fail(t.error());
  if (pid == t->self.pid) return t->self.session;
  for (const auto& r : t->processes) {
    if (r.pid == pid) return r.session;
  }
  return base::Fail(base::NotFound("processes: no process " + std::to_string(pid)));
}

uint32_t ModelProcesses::OwnPid() const {
  auto t = read(stateFile());
  return t ? t->self.pid : kOwnPid;
}

base::Result<std::string> ModelProcesses::OwnExecutable() const {
  auto t = read(stateFile());
  if (!t) return base::Fail(t.error());
  return t->self.executable;
}

base::Result<std::string> ModelProcesses::ImagePath(uint32_t pid) const {
  auto t = read(stateFile());
  if (!t) return base::Fail(t.error());
  if (pid == t->self.pid) return t->self.executable;
  for (const auto& r : t->processes) {
    if (r.pid != pid) continue;
    if (r.path.empty()) return base::Fail("processes: access is denied");
    return r.path;
  }
  return base::Fail(base::NotFound("processes: no process " + std::to_string(pid)));
}

base::Result<uint32_t> ModelProcesses::StartDetached(std::string_view program, const std::vector<std::string>& args,
                                                     bool breakAway) {
  auto host = pc_.FoldedHostPath(program);
  if (!host) return base::Fail(base::Wrap("processes: start " + std::string(program), host.error()));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(HostFsPath(*host), ec)) {
    return base::Fail(
        base::NotFound("processes: start " + std::string(program) + ": the system cannot find the file specified"));
  }
  StateLock lock(stateFile());
  auto j = loadJob(jobFile());
  if (!j) return base::Fail(j.error());
  if (breakAway && !j->breakAwayAllowed) {
    return base::Fail("processes: start " + std::string(program) + ": access is denied");
  }
  auto t = load(stateFile());
  if (!t) return base::Fail(t.error());
  uint32_t pid = takePid(*t);
  running r{pid,
            std::string(winpath::Base(program)),
            t->self.session,
            true,
            winpath::Clean(program),
            base::List<std::string>(args),
            true,
            breakAway};
  t->processes.push_back(std::move(r));
  if (auto s = save(stateFile(), *t); !s) return base::Fail(s.error());
  return pid;
}

base::Result<uint32_t> ModelProcesses::LaunchPath(std::string path, uint32_t session) {
  if (!winpath::IsAbs(path)) return base::Fail("processes: a program path must be a full path");
  StateLock lock(stateFile());
  auto t = load(stateFile());
  if (!t) return base::Fail(t.error());
  uint32_t pid = takePid(*t);
  std::string clean = winpath::Clean(path);
  t->processes.push_back({pid, std::string(winpath::Base(clean)), session, true, clean, {}, false, false});
  if (auto s = save(stateFile(), *t); !s) return base::Fail(s.error());
  return pid;
}

base::Result<> ModelProcesses::AllowBreakAway(bool allowed) {
  StateLock lock(stateFile());
  job j;
  j.breakAwayAllowed = allowed;
  if (auto w = WriteState(jobFile(), base::json::Encode(j)); !w) return base::Fail(base::Wrap("processes", w.error()));
  return {};
}

base::Result<std::vector<ModelProcesses::Detail>> ModelProcesses::Details() const {
  auto t = read(stateFile());
  if (!t) return base::Fail(t.error());
  std::vector<Detail> out;
  out.push_back({t->self.pid,
                 std::string(winpath::Base(t->self.executable)),
                 t->self.executable,
                 t->self.session,
                 {},
                 false,
                 false});
  for (const auto& r : t->processes) {
    out.push_back({r.pid, r.name, r.path, r.session, std::vector<std::string>(r.args.begin(), r.args.end()), r.detached,
                   r.brokeAway});
  }
  return out;
}

base::Result<uint32_t> ModelProcesses::Launch(std::string name, uint32_t session, bool closesWhenAsked) {
  if (name.empty() || name.find_first_of("\\/") != std::string::npos) {
    return base::Fail("processes: a process is named by its program file name");
  }
  StateLock lock(stateFile());
  auto t = load(stateFile());
  if (!t) return base::Fail(t.error());
  uint32_t pid = takePid(*t);
  t->processes.push_back({pid, std::move(name), session, closesWhenAsked, {}, {}, false, false});
  if (auto s = save(stateFile(), *t); !s) return base::Fail(s.error());
  return pid;
}

base::Result<> ModelProcesses::SetOwn(uint32_t session, std::string executable) {
  if (!winpath::IsAbs(executable)) return base::Fail("processes: the own executable needs a full path");
  StateLock lock(stateFile());
  auto t = load(stateFile());
  if (!t) return base::Fail(t.error());
  t->self.session = session;
  t->self.executable = winpath::Clean(executable);
  return save(stateFile(), *t);
}

base::Result<std::vector<ProcessEntry>> ModelProcesses::CloseNamed(std::string_view name, uint32_t session,
                                                                   bool force) {
  StateLock lock(stateFile());
  auto t = load(stateFile());
  if (!t) return base::Fail(t.error());
  std::vector<ProcessEntry> asked;
  base::List<running> left;
  left.Make();
  for (auto& r : t->processes) {
    bool match = r.session == session && winpath::EqualFold(r.name, name);
    if (match) asked.push_back({r.pid, r.name});
    if (!match || (!force && !r.closesWhenAsked)) left.push_back(std::move(r));
  }
  if (asked.empty()) return asked;
  t->processes = std::move(left);
  if (auto s = save(stateFile(), *t); !s) return base::Fail(s.error());
  return asked;
}

base::Result<size_t> ModelProcesses::AskToClose(std::string_view name, uint32_t session) {
  auto asked = CloseNamed(name, session, false);
  if (!asked) return base::Fail(asked.error());
  return asked->size();
}

base::Result<> ModelProcesses::End(uint32_t pid) {
  StateLock lock(stateFile());
  auto t = load(stateFile());
  if (!t) return base::Fail(t.error());
  auto it = std::find_if(t->processes.begin(), t->processes.end(), [&](const running& r) { return r.pid == pid; });
  if (it == t->processes.end()) return base::Fail(base::NotFound("processes: no process " + std::to_string(pid)));
  t->processes.erase(it);
  return save(stateFile(), *t);
}

}  // namespace platform::model
