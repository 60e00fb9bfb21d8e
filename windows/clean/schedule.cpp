#include "windows/clean/schedule.h"

#include <cstdio>

#include "base/encoding.h"
#include "base/text.h"
#include "windows/clean/system.h"

namespace windows::clean {
namespace {

constexpr base::Duration kChangeTimeout = base::seconds(30);
constexpr base::Duration kQueryTimeout = base::seconds(20);
constexpr std::string_view kArgument = "--safe-clean";
constexpr std::string_view kRefused = "Task Scheduler did not take the change.";

// Characters Task Scheduler refuses in a task name, besides the control characters.
bool refusedInName(char c) {
  return static_cast<unsigned char>(c) < 32 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
}

std::string escapeXml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

class XmlText {
 public:
  void Line(int depth, std::string_view text) {
    text_.append(static_cast<size_t>(depth) * 2, ' ');
    text_ += text;
    text_ += "\r\n";
  }
  void Element(int depth, std::string_view name, std::string_view value) {
    text_.append(static_cast<size_t>(depth) * 2, ' ');
    text_.append("<").append(name).append(">").append(value).append("</").append(name).append(">\r\n");
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string startBoundary(const base::Civil& day) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT12:30:00", static_cast<long long>(day.year), day.month, day.day);
  return buf;
}

void triggers(XmlText& x, bool weekly, const base::Civil& today) {
  x.Line(1, "<Triggers>");
  x.Line(2, "<CalendarTrigger>");
  x.Element(3, "StartBoundary", startBoundary(today));
  x.Element(3, "Enabled", "true");
  if (weekly) {
    x.Line(3, "<ScheduleByWeek>");
    x.Element(4, "WeeksInterval", "1");
    x.Line(4, "<DaysOfWeek>");
    std::string day = "<";
    day.append(base::WeekdayName(today.weekday)).append(" />");
    x.Line(5, day);
    x.Line(4, "</DaysOfWeek>");
    x.Line(3, "</ScheduleByWeek>");
  } else {
    x.Line(3, "<ScheduleByDay>");
    x.Element(4, "DaysInterval", "1");
    x.Line(3, "</ScheduleByDay>");
  }
  x.Line(2, "</CalendarTrigger>");
  x.Line(1, "</Triggers>");
}

void principals(XmlText& x, std::string_view account) {
  x.Line(1, "<Principals>");
  x.Line(2, "<Principal id=\"Author\">");
  x.Element(3, "UserId", escapeXml(account));
  x.Element(3, "LogonType", "InteractiveToken");
  x.Element(3, "RunLevel", "LeastPrivilege");
  x.Line(2, "</Principal>");
  x.Line(1, "</Principals>");
}

void settings(XmlText& x) {
  x.Line(1, "<Settings>");
  x.Element(2, "MultipleInstancesPolicy", "IgnoreNew");
  x.Element(2, "DisallowStartIfOnBatteries", "false");
  x.Element(2, "StopIfGoingOnBatteries", "false");
  x.Element(2, "StartWhenAvailable", "true");
  x.Element(2, "ExecutionTimeLimit", "PT1H");
  x.Element(2, "Enabled", "true");
  x.Line(1, "</Settings>");
}

void actions(XmlText& x, std::string_view executable) {
  x.Line(1, "<Actions Context=\"Author\">");
  x.Line(2, "<Exec>");
  x.Element(3, "Command", escapeXml(executable));
  x.Element(3, "Arguments", kArgument);
  x.Line(2, "</Exec>");
  x.Line(1, "</Actions>");
}

std::string weekdayAbbreviation(const base::Civil& day) {
  std::string abbr(base::WeekdayName(day.weekday).substr(0, 3));
  for (char& c : abbr) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return abbr;
}

bool succeeded(const platform::RunOutput& out) { return !out.error.has_value(); }

// The tool's answer for a task name it does not know. The real tool writes it to standard
// error, so both streams are read.
bool saysNotFound(const platform::RunOutput& out) {
  auto says = [](const std::string& text) { return base::AsciiLower(text).find("cannot find") != std::string::npos; };
  return out.error.has_value() && (says(out.output) || says(out.errors));
}

// A query that ran to its end and failed: the tool does not have the task. One that timed out
// or did not start tells nothing, and the task may well still be there.
bool answeredNo(const platform::RunOutput& out) { return out.exitCode.has_value() && *out.exitCode != 0; }

// A delete of a task that is already gone counts as done.
bool deleted(const platform::RunOutput& out) { return succeeded(out) || saysNotFound(out); }

class Scheduler {
 public:
  explicit Scheduler(const Machine& machine) : machine_(machine), program_(System32(machine, "schtasks.exe")) {}

  platform::RunOutput Change(const std::vector<std::string>& args) const { return run(kChangeTimeout, args); }
  platform::RunOutput Query(std::string_view name) const {
    return run(kQueryTimeout, {"/Query", "/TN", std::string(name)});
  }

 private:
  platform::RunOutput run(base::Duration timeout, const std::vector<std::string>& args) const {
    if (!program_) return {{}, program_.error()};
    return Quiet(machine_, timeout, false, *program_, args);
  }

  const Machine& machine_;
  base::Result<std::string> program_;
};

// Registers the task from its full definition, written to a temporary file that is removed
// afterwards whatever happens.
bool createFromXml(const Machine& machine, const Scheduler& scheduler, const std::string& name, std::string_view xml) {
  if (machine.files == nullptr || machine.env == nullptr) return false;
  std::string temp = machine.env->Get("TEMP");
  if (temp.empty()) return false;
  auto utf16 = base::Utf16LeFromUtf8(xml);
  if (!utf16) return false;
  auto path = machine.files->CreateTemp(temp, "corvane-task-", ".xml");
  if (!path) return false;
  bool ok = false;
  std::string bytes = "\xff\xfe";
  bytes += *utf16;
  if (machine.files->Write(*path, bytes, platform::Access::Owner)) {
    ok = succeeded(scheduler.Change({"/Create", "/TN", name, "/XML", *path, "/F"}));
  }
  (void)machine.files->Delete(*path);
  return ok;
}

}  // namespace

std::string TaskFor(std::string_view account) {
  size_t cut = account.find_last_of("\\/");
  if (cut != std::string_view::npos) account.remove_prefix(cut + 1);
  std::string user;
  for (char c : base::TrimSpace(account)) {
    if (!refusedInName(c)) user += c;
  }
  if (user.empty()) return std::string(kBareTaskName);
  return std::string(kBareTaskName) + " (" + user + ")";
}

std::string Account(const platform::Environment& env) {
  std::string domain = env.Get("USERDOMAIN");
  std::string user = env.Get("USERNAME");
  if (!domain.empty() && !user.empty()) return domain + "\\" + user;
  return user;
}

std::string ScheduleXML(std::string_view schedule, std::string_view executable, std::string_view account,
                        base::Time now) {
  XmlText x;
  x.Line(0, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
  x.Line(0, "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">");
  x.Line(1, "<RegistrationInfo>");
  x.Element(2, "Description", "Corvane: the safe clean you scheduled under Clean up, History.");
  x.Line(1, "</RegistrationInfo>");
  triggers(x, schedule == "weekly", now.ToCivil());
  principals(x, account);
  settings(x);
  actions(x, executable);
  x.Line(0, "</Task>");
  return x.Take();
}

std::vector<std::string> ScheduleArgs(std::string_view name, std::string_view schedule, std::string_view executable,
                                      base::Time now) {
  std::string task(name);
  std::string command = "\"";
  command.append(executable).append("\" ").append(kArgument);
  if (schedule == "daily") return {"/Create", "/TN", task, "/TR", command, "/SC", "DAILY", "/ST", "12:30", "/F"};
  if (schedule == "weekly") {
    return {"/Create", "/TN",   task, "/TR", command, "/SC", "WEEKLY", "/D", weekdayAbbreviation(now.ToCivil()),
            "/ST",     "12:30", "/F"};
  }
  return {"/Delete", "/TN", task, "/F"};
}

base::Result<> Schedule(const Machine& machine, std::string_view schedule) {
  // Anything but the two schedules would be taken as daily by the definition and as a delete
  // by the switches: refuse it rather than do either.
  if (!schedule.empty() && schedule != "daily" && schedule != "weekly") return base::Fail("unknown schedule");
  if (machine.processes == nullptr) return base::Fail("the own program is unknown");
  auto executable = machine.processes->OwnExecutable();
  if (!executable) return base::Fail(executable.error());

  Scheduler scheduler(machine);
  std::string account = machine.env != nullptr ? Account(*machine.env) : std::string();
  std::string name = TaskFor(account);
  base::Time now = machine.clock != nullptr ? machine.clock->Now() : base::Time();

  if (!schedule.empty()) {
    bool done = createFromXml(machine, scheduler, name, ScheduleXML(schedule, *executable, account, now)) ||
                succeeded(scheduler.Change(ScheduleArgs(name, schedule, *executable, now)));
    if (!done) return base::Fail(std::string(kRefused));
    if (name != kBareTaskName) (void)scheduler.Change(ScheduleArgs(kBareTaskName, "", *executable, now));
    return {};
  }

  (void)scheduler.Change(ScheduleArgs(kBareTaskName, "", *executable, now));
  if (deleted(scheduler.Change(ScheduleArgs(name, "", *executable, now)))) return {};
  // Otherwise the task is gone when the tool, asked for each name, has neither.
  if (answeredNo(scheduler.Query(name)) && answeredNo(scheduler.Query(kBareTaskName))) return {};
  return base::Fail(std::string(kRefused));
}

bool Scheduled(const Machine& machine) {
  Scheduler scheduler(machine);
  std::string name = TaskFor(machine.env != nullptr ? Account(*machine.env) : std::string());
  return succeeded(scheduler.Query(name)) || succeeded(scheduler.Query(kBareTaskName));
}

}  // namespace windows::clean
