#include "platform/model/programs.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "embedded/model_health_probe.h"
#include "embedded/model_safety_probe.h"
#include "platform/model/known_folders.h"
#include "platform/model/registry.h"
#include "platform/model/system_tools.h"
#include "platform/model/state_file.h"
#include "platform/model/state_lock.h"
#include "platform/model/task_kill.h"
#include "platform/winpath.h"

namespace platform::model {
namespace {

struct callRecord {
  std::string program;
  base::List<std::string> args;
  std::string commandLine;
  bool started = false;
  int64_t timeoutMillis = 0;
  bool low = false;
  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("program", &callRecord::program),
                      Field("args", &callRecord::args, Omit::Empty),
                      Field("commandLine", &callRecord::commandLine, Omit::Empty),
                      Field("started", &callRecord::started),
                      Field("timeoutMillis", &callRecord::timeoutMillis, Omit::Empty),
                      Field("low", &callRecord::low, Omit::Empty)};
  }
};

bool holdsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

template <typename T>
base::Result<T> loadOr(const std::string& file) {
  auto text = ReadState(file);
  if (!text) {
    if (text.error().IsNotFound()) return T{};
    return base::Fail(text.error());
  }
  return base::json::Decode<T>(*text);
}

// The script PowerShell was given with -Command, and its first line trimmed.
std::string firstLineOf(const std::vector<std::string>& args) {
  auto command =
      std::find_if(args.begin(), args.end(), [](const std::string& a) { return base::AsciiLower(a) == "-command"; });
  if (command == args.end() || command + 1 == args.end()) return {};
  std::string_view script = *(command + 1);
  return std::string(base::TrimSpace(script.substr(0, script.find_first_of("\r\n"))));
}

std::optional<Scripted> probeFixture(std::string_view firstLine) {
  if (firstLine == kSafetyProbeLine) return Scripted{0, std::string(embedded::model_safety_probe())};
  if (firstLine == kHealthProbeLine) return Scripted{0, std::string(embedded::model_health_probe())};
  return std::nullopt;
}

}  // namespace

ModelPrograms::ModelPrograms(StandInPc pc, ModelProcesses& processes, const platform::Files& files)
    : pc_(std::move(pc)), processes_(processes), files_(files), scheduler_(pc_, files) {}

std::string ModelPrograms::systemProgram(std::string_view fileName) const {
  auto folder = ModelKnownFolders(pc_, files_).Configured(KnownFolder::System);
  return winpath::Join(folder && !folder->empty() ? *folder : std::string("C:\\Windows\\System32"), fileName);
}

base::Result<> ModelPrograms::record(Call call) {
  std::string file = pc_.StatePath("programs/calls.json");
  StateLock lock(file);
  auto calls = loadOr<base::List<callRecord>>(file);
  if (!calls) return base::Fail(calls.error());
  calls->push_back({std::move(call.program), base::List<std::string>(std::move(call.args)), std::move(call.commandLine),
                    call.started, std::chrono::duration_cast<base::milliseconds>(call.timeout).count(), call.low});
  return WriteState(file, base::json::Encode(*calls));
}

std::vector<Call> ModelPrograms::Calls() const {
  std::string file = pc_.StatePath("programs/calls.json");
  StateLock lock(file);
  auto calls = loadOr<base::List<callRecord>>(file);
  std::vector<Call> out;
  if (!calls) return out;
  for (auto& c : *calls) {
    out.push_back({std::move(c.program), std::vector<std::string>(c.args.begin(), c.args.end()),
                   std::move(c.commandLine), c.started, base::milliseconds(c.timeoutMillis), c.low});
  }
  return out;
}

void ModelPrograms::Script(std::string_view programFileName, std::optional<Scripted> answer) {
  std::string file = pc_.StatePath("programs/scripted.json");
  StateLock lock(file);
  auto scripts = loadOr<base::Map<Scripted>>(file);
  if (!scripts) scripts = base::Map<Scripted>{};
  std::string name = winpath::Lower(programFileName);
  scripts->erase(name);
  if (answer) (*scripts)[name] = std::move(*answer);
  scripts->Make();
  (void)WriteState(file, base::json::Encode(*scripts));
}

void ModelPrograms::Hang(std::string_view programFileName, bool on) {
  Scripted hang;
  hang.hang = true;
  Script(programFileName, on ? std::optional(hang) : std::nullopt);
}

void ModelPrograms::AnswerScript(std::string_view firstLine, std::optional<Scripted> answer) {
  std::string file = pc_.StatePath("programs/scripts.json");
  StateLock lock(file);
  auto answers = loadOr<base::Map<Scripted>>(file);
  if (!answers) answers = base::Map<Scripted>{};
  std::string line(base::TrimSpace(firstLine));
  answers->erase(line);
  if (answer) (*answers)[line] = std::move(*answer);
  answers->Make();
  (void)WriteState(file, base::json::Encode(*answers));
}

std::optional<Scripted> ModelPrograms::scriptAnswer(const std::vector<std::string>& args) const {
  std::string line = firstLineOf(args);
  if (line.empty()) return std::nullopt;
  std::string file = pc_.StatePath("programs/scripts.json");
  StateLock lock(file);
  auto answers = loadOr<base::Map<Scripted>>(file);
  if (answers) {
    if (auto it = answers->find(line); it != answers->end()) return it->second;
  }
  return probeFixture(line);
}

std::optional<Scripted> ModelPrograms::scripted(std::string_view program) const {
  std::string file = pc_.StatePath("programs/scripted.json");
  StateLock lock(file);
  auto scripts = loadOr<base::Map<Scripted>>(file);
  if (!scripts) return std::nullopt;
  auto it = scripts->find(winpath::Lower(winpath::Base(winpath::Clean(program))));
  if (it == scripts->end()) return std::nullopt;
  return it->second;
}

RunOutput ModelPrograms::Run(std::string_view program, const std::vector<std::string>& args, base::Duration timeout,
                             bool low) {
  (void)record({std::string(program), args, {}, false, timeout, low});
  std::string prog(program);
  if (holdsNul(program) || std::any_of(args.begin(), args.end(), [](const std::string& a) { return holdsNul(a); })) {
    return {{}, base::Error("cannot start " + prog + ": text holds a NUL character")};
  }
  std::string clean = winpath::Clean(program);
  bool schtasks = winpath::EqualFold(clean, systemProgram("schtasks.exe"));
  bool taskkill = winpath::EqualFold(clean, systemProgram("taskkill.exe"));
  bool powershell = winpath::EqualFold(clean, systemProgram("WindowsPowerShell\\v1.0\\powershell.exe"));
  bool cleanmgr = winpath::EqualFold(clean, systemProgram("cleanmgr.exe"));
  bool dism = winpath::EqualFold(clean, systemProgram("dism.exe"));
  if (!schtasks && !taskkill && !powershell && !cleanmgr && !dism) {
    return {{}, base::Error("cannot start " + prog + ": no such program")};
  }
  auto script = scripted(program);
  if (!script && powershell) script = scriptAnswer(args);
  if (timeout <= base::Duration::zero() || (script && script->hang)) return {{}, RunTimedOut(program, timeout)};
  ToolOutcome out;
  if (script) {
    out = {script->output, script->exitCode};
  } else if (powershell) {
    out = {};
  } else if (schtasks) {
    out = scheduler_.Run(args);
  } else if (cleanmgr) {
    out = RunCleanMgr(ModelRegistry(pc_, /*elevated=*/true), files_, args);
  } else if (dism) {
    auto windows = ModelKnownFolders(pc_, files_).Configured(KnownFolder::Windows);
    out = RunDism(files_, windows && !windows->empty() ? *windows : std::string("C:\\Windows"), args);
  } else {
    auto session = processes_.SessionOf(processes_.OwnPid());
    out = RunTaskKill(processes_, session ? *session : 1, args);
  }
  RunOutput result{std::move(out.output), std::nullopt, script ? script->errors : std::string(), out.exitCode};
  if (out.exitCode != 0) result.error = RunExited(program, out.exitCode);
  return result;
}

base::Result<> ModelPrograms::Start(std::string_view program, std::string_view commandLine) {
  (void)record({std::string(program), {}, std::string(commandLine), true, {}, false});
  std::string prog(program);
  if (holdsNul(program) || holdsNul(commandLine))
    return base::Fail("cannot start " + prog + ": text holds a NUL character");
  if (!winpath::IsAbs(program)) return base::Fail("cannot start " + prog + ": not a full path");
  auto windows = ModelKnownFolders(pc_, files_).Configured(KnownFolder::Windows);
  std::string explorer =
      winpath::Join(windows && !windows->empty() ? *windows : std::string("C:\\Windows"), "explorer.exe");
  if (winpath::EqualFold(winpath::Clean(program), explorer)) return {};
  auto info = files_.InfoFollow(program);
  if (!info) return base::Fail(base::Wrap("cannot start " + prog, info.error()));
  if (info->type != FileType::Regular) return base::Fail("cannot start " + prog + ": not a program file");
  return {};
}

base::Result<std::optional<Task>> ModelPrograms::TaskNamed(std::string_view name) const {
  return scheduler_.TaskNamed(name);
}

}  // namespace platform::model
