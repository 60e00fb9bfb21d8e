#include <charconv>
#include <fstream>
#include <ostream>
#include <sstream>

#include "base/text.h"
#include "platform/model/processes.h"
#include "platform/model/programs.h"
#include "platform/model/task_scheduler.h"
#include "platform/posix/files.h"
#include "windows/cmd/corvane-pc/verbs.h"

namespace windows::pc {
namespace {

base::Result<uint32_t> count(std::string_view text) {
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return base::Fail("not a number: " + std::string(text));
  return v;
}

// One line per process: pid, session, file name, then its path (or "-" when it cannot be
// asked) and, for a detached start, how it started.
int listProcesses(const Context& ctx, Args) {
  platform::model::ModelProcesses procs(*ctx.Pc());
  auto all = procs.Details();
  if (!all) return ctx.Fail(all.error());
  for (const auto& p : *all) {
    ctx.Out() << p.pid << " " << p.session << " " << p.name << " " << (p.path.empty() ? "-" : p.path);
    if (p.detached) {
      ctx.Out() << " detached" << (p.brokeAway ? " broke-away" : " in-job");
      for (const auto& a : p.args) ctx.Out() << " " << a;
    }
    ctx.Out() << "\n";
  }
  return 0;
}

// Starts a program running at a Windows path in a session (1 when not given); prints its pid.
int startProcess(const Context& ctx, Args args) {
  uint32_t session = 1;
  if (args.size() > 1) {
    auto s = count(args[1]);
    if (!s) return ctx.Fail(s.error());
    session = *s;
  }
  platform::model::ModelProcesses procs(*ctx.Pc());
  auto pid = procs.LaunchPath(args[0], session);
  if (!pid) return ctx.Fail(pid.error());
  ctx.Out() << *pid << "\n";
  return 0;
}

int stopProcess(const Context& ctx, Args args) {
  auto pid = count(args[0]);
  if (!pid) return ctx.Fail(pid.error());
  platform::model::ModelProcesses procs(*ctx.Pc());
  if (auto r = procs.End(*pid); !r) return ctx.Fail(r.error());
  return 0;
}

// Whether the running program's job lets started programs break away.
int setBreakAway(const Context& ctx, Args args) {
  if (args[0] != "on" && args[0] != "off") return ctx.Fail("say on or off");
  platform::model::ModelProcesses procs(*ctx.Pc());
  if (auto r = procs.AllowBreakAway(args[0] == "on"); !r) return ctx.Fail(r.error());
  return 0;
}

// What the service's safety or health probe prints from now on: the text of a host file, with
// an exit code when given; "fixture" gives the typical PC's answer back.
int probeAnswer(const Context& ctx, Args args) {
  std::string_view line;
  if (args[0] == "safety") line = platform::model::kSafetyProbeLine;
  if (args[0] == "health") line = platform::model::kHealthProbeLine;
  if (line.empty()) return ctx.Fail("say safety or health");
  platform::model::ModelProcesses procs(*ctx.Pc());
  platform::posix::PosixFiles files(*ctx.Pc());
  platform::model::ModelPrograms programs(*ctx.Pc(), procs, files);
  if (args[1] == "fixture") {
    programs.AnswerScript(line, std::nullopt);
    return 0;
  }
  platform::model::Scripted answer;
  std::ifstream in(args[1], std::ios::binary);
  if (!in) return ctx.Fail("cannot read " + args[1]);
  std::ostringstream text;
  text << in.rdbuf();
  answer.output = text.str();
  if (args.size() > 2) {
    auto code = count(args[2]);
    if (!code) return ctx.Fail(code.error());
    answer.exitCode = static_cast<int>(*code);
  }
  programs.AnswerScript(line, answer);
  return 0;
}

// One line per scheduled task, its fields split by tabs: name, how it was registered ("xml"
// or "switches"), schedule, weekdays, start time and command line ("-" for an empty field).
int listTasks(const Context& ctx, Args) {
  platform::posix::PosixFiles files(*ctx.Pc());
  auto tasks = platform::model::ModelTaskScheduler(*ctx.Pc(), files).Tasks();
  if (!tasks) return ctx.Fail(tasks.error());
  auto field = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  for (const auto& t : *tasks) {
    ctx.Out() << t.name << "\t" << (t.xml.empty() ? "switches" : "xml") << "\t" << field(t.schedule) << "\t"
              << field(t.day) << "\t" << field(t.start) << "\t" << t.command << "\n";
  }
  return 0;
}

// Deletes a scheduled task by name, as a person does in Task Scheduler's own window.
int deleteTask(const Context& ctx, Args args) {
  platform::posix::PosixFiles files(*ctx.Pc());
  auto out = platform::model::ModelTaskScheduler(*ctx.Pc(), files).Run({"/Delete", "/TN", args[0], "/F"});
  if (out.exitCode != 0) return ctx.Fail(base::TrimSpace(out.output));
  return 0;
}

constexpr Verb kVerbs[] = {
    {"task-delete", "NAME", "deletes the scheduled task of that name", 1, 1, true, deleteTask},
    {"tasks", "",
     "lists the scheduled tasks (name, xml or switches, schedule, weekdays, start, command; tab-separated)", 0, 0, true,
     listTasks},
    {"ps", "", "lists the running processes (pid, session, name, path, how a detached one started)", 0, 0, true,
     listProcesses},
    {"start", "WINPATH [SESSION]", "starts a program running at the Windows path in the session (1); prints its pid", 1,
     2, true, startProcess},
    {"stop", "PID", "ends a running process", 1, 1, true, stopProcess},
    {"break-away", "on|off", "lets started programs break away from the running program's job, or forbids it", 1, 1,
     true, setBreakAway},
    {"probe-answer", "safety|health FILE|fixture [EXIT]",
     "makes the service's probe print the host file's text (with the exit code), or the typical PC's again", 2, 3, true,
     probeAnswer},
};

}  // namespace

std::span<const Verb> ProcessVerbs() { return kVerbs; }

}  // namespace windows::pc
