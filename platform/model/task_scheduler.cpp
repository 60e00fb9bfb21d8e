#include "platform/model/task_scheduler.h"

#include <algorithm>
#include <array>
#include <map>
#include <span>

#include "base/json.h"
#include "base/text.h"
#include "platform/model/state_file.h"
#include "platform/model/state_lock.h"
#include "base/encoding.h"
#include "platform/model/xml.h"
#include "platform/winpath.h"

namespace platform::model {
namespace {

constexpr std::string_view kTaskNamespace = "http://schemas.microsoft.com/windows/2004/02/mit/task";
constexpr size_t kMaxCommandLine = 261;
constexpr size_t kMaxDefinitionBytes = 4 << 20;

constexpr std::string_view kCannotFind = "ERROR: The system cannot find the file specified.\r\n";
constexpr std::string_view kMalformed = "ERROR: The task XML is malformed.\r\n";
constexpr std::string_view kUnexpectedNode = "ERROR: The task XML contains an unexpected node.\r\n";
constexpr std::string_view kMissingElement = "ERROR: The task XML is missing a required element or attribute.\r\n";
constexpr std::string_view kBadValue =
    "ERROR: The task XML contains a value which is incorrectly formatted or out of range.\r\n";

constexpr std::array<std::string_view, 7> kDays = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
constexpr std::array<std::string_view, 7> kDayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

struct stored {
  base::List<Task> tasks;
  static constexpr auto JsonFields() { return std::tuple{base::json::Field("tasks", &stored::tasks)}; }
};

struct option {
  std::string_view name;  // upper case, without the leading "/"
  bool takesValue;
};

using given = std::map<std::string, std::string, std::less<>>;

ToolOutcome fail(std::string text) { return {std::move(text), 1}; }
ToolOutcome ok(std::string text) { return {std::move(text), 0}; }

std::string usageLine(std::string_view verb) {
  std::string v = verb.empty() ? "" : " /" + std::string(verb);
  return "Type \"SCHTASKS" + v + " /?\" for usage.\r\n";
}

ToolOutcome invalidOption(std::string_view arg, std::string_view verb) {
  return fail("ERROR: Invalid argument/option - '" + std::string(arg) + "'.\r\n" + usageLine(verb));
}

ToolOutcome invalidSyntax(std::string_view why, std::string_view verb) {
  std::string text = "ERROR: Invalid syntax.";
  if (!why.empty()) text += " " + std::string(why);
  return fail(text + "\r\n" + usageLine(verb));
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The switch's upper-case name without its "/" or "-", or empty when the item is no switch.
std::string switchName(std::string_view arg) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return {};
  return upper(arg.substr(1));
}

std::optional<ToolOutcome> readOptions(std::span<const std::string> args, std::span<const option> allowed,
                                       std::string_view verb, given& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = switchName(args[i]);
    auto it = std::find_if(allowed.begin(), allowed.end(), [&](const option& o) { return o.name == name; });
    if (name.empty() || it == allowed.end()) return invalidOption(args[i], verb);
    if (out.contains(name)) {
      return invalidSyntax("'/" + name + "' option is not allowed more than '1' time(s).", verb);
    }
    if (!it->takesValue) {
      out[name] = "";
      continue;
    }
    if (i + 1 >= args.size()) return invalidSyntax("Value expected for '/" + name + "'.", verb);
    out[name] = args[++i];
  }
  return std::nullopt;
}

// The task name without the root folder's "\", or the tool's error for a bad one.
std::optional<ToolOutcome> checkName(std::string& name, std::string_view verb) {
  if (name.starts_with('\\')) name.erase(0, 1);
  if (name.empty()) return invalidSyntax("Value expected for '/TN'.", verb);
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*' || c == '/') {
      return fail("ERROR: The filename, directory name, or volume label syntax is incorrect.\r\n");
    }
  }
  return std::nullopt;
}

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "H:MM" or "HH:MM" on a 24-hour clock, as "HH:MM"; empty when it is not one.
std::string clockTime(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view h = s.substr(0, colon), m = s.substr(colon + 1);
  if (!isDigits(h) || h.size() > 2 || !isDigits(m) || m.size() != 2) return {};
  int hour = std::stoi(std::string(h)), minute = std::stoi(std::string(m));
  if (hour > 23 || minute > 59) return {};
  std::string out = (hour < 10 ? "0" : "") + std::to_string(hour) + ":" + std::string(m);
  return out;
}

// "MON,TUE" from a /D value ("*" is every day), upper case; empty when a day is unknown.
std::string weekDays(std::string_view value) {
  if (value == "*") return "MON,TUE,WED,THU,FRI,SAT,SUN";
  std::string out;
  size_t i = 0;
  while (i <= value.size()) {
    size_t j = value.find(',', i);
    if (j == std::string_view::npos) j = value.size();
    std::string day = upper(base::TrimSpace(value.substr(i, j - i)));
    if (std::find(kDays.begin(), kDays.end(), day) == kDays.end()) return {};
    if (!out.empty()) out += ",";
    out += day;
    i = j + 1;
  }
  return out;
}

base::Result<std::string> readAll(const platform::Files& files, std::string_view path) {
  auto reader = files.Open(path);
  if (!reader) return base::Fail(reader.error());
  std::string bytes;
  std::array<char, 8192> buf;
  for (;;) {
    auto n = (*reader)->Read(buf);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return bytes;
    bytes.append(buf.data(), *n);
    if (bytes.size() > kMaxDefinitionBytes) return base::Fail("task definition too large");
  }
}

// Fills the task from its definition, or answers the tool's error.
std::optional<ToolOutcome> readDefinition(const XmlElement& root, Task& task) {
  const std::string* ns = root.Attribute("xmlns");
  if (root.name != "Task" || ns == nullptr || *ns != kTaskNamespace) return fail(std::string(kUnexpectedNode));
  const XmlElement* actions = root.Child("Actions");
  const XmlElement* exec = actions != nullptr ? actions->Child("Exec") : nullptr;
  const XmlElement* command = exec != nullptr ? exec->Child("Command") : nullptr;
  if (command == nullptr) return fail(std::string(kMissingElement));
  std::string program(base::TrimSpace(command->text));
  if (program.empty()) return fail(std::string(kBadValue));
  task.command = program.starts_with('"') ? program : "\"" + program + "\"";
  if (const XmlElement* args = exec->Child("Arguments"); args != nullptr && !base::TrimSpace(args->text).empty()) {
    task.command += " " + std::string(base::TrimSpace(args->text));
  }

  const XmlElement* triggers = root.Child("Triggers");
  const XmlElement* calendar = triggers != nullptr ? triggers->Child("CalendarTrigger") : nullptr;
  if (calendar == nullptr) return std::nullopt;
  const XmlElement* boundary = calendar->Child("StartBoundary");
  if (boundary == nullptr) return fail(std::string(kMissingElement));
  // year-month-dayThh:mm:ss, optionally followed by a fraction or a zone.
  std::string_view b = base::TrimSpace(boundary->text);
  bool shaped = b.size() >= 19 && isDigits(b.substr(0, 4)) && b[4] == '-' && isDigits(b.substr(5, 2)) && b[7] == '-' &&
                isDigits(b.substr(8, 2)) && b[10] == 'T' && b[13] == ':' && isDigits(b.substr(17, 2)) && b[16] == ':';
  task.start = shaped ? clockTime(b.substr(11, 5)) : "";
  if (task.start.empty()) return fail(std::string(kBadValue));
  if (calendar->Child("ScheduleByDay") != nullptr) {
    task.schedule = "DAILY";
  } else if (const XmlElement* week = calendar->Child("ScheduleByWeek"); week != nullptr) {
    task.schedule = "WEEKLY";
    const XmlElement* days = week->Child("DaysOfWeek");
    if (days == nullptr || days->children.empty()) return fail(std::string(kMissingElement));
    for (const auto& d : days->children) {
      auto it = std::find(kDayNames.begin(), kDayNames.end(), d.name);
      if (it == kDayNames.end()) return fail(std::string(kUnexpectedNode));
      if (!task.day.empty()) task.day += ",";
      task.day += kDays[static_cast<size_t>(it - kDayNames.begin())];
    }
  }
  return std::nullopt;
}

std::string padded(std::string_view s, size_t width) {
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::string table(const std::vector<Task>& tasks) {
  std::string out = "\r\nFolder: \\\r\n";
  out += padded("TaskName", 40) + " " + padded("Next Run Time", 22) + " " + padded("Status", 15) + "\r\n";
  out += std::string(40, '=') + " " + std::string(22, '=') + " " + std::string(15, '=') + "\r\n";
  for (const auto& t : tasks) out += padded(t.name, 40) + " " + padded("N/A", 22) + " " + padded("Ready", 15) + "\r\n";
  return out;
}

base::Result<stored> load(const std::string& file) {
  auto text = ReadState(file);
  if (!text) {
    if (text.error().IsNotFound()) return stored{};
    return base::Fail(base::Wrap("task scheduler", text.error()));
  }
  auto s = base::json::Decode<stored>(*text);
  if (!s) return base::Fail(base::Wrap("task scheduler", s.error()));
  return s;
}

std::vector<Task>::iterator findTask(stored& s, std::string_view name) {
  return std::find_if(s.tasks.begin(), s.tasks.end(), [&](const Task& t) { return winpath::EqualFold(t.name, name); });
}

ToolOutcome create(stored& s, std::span<const std::string> args, const platform::Files& files, bool& changed) {
  static constexpr std::array<option, 7> allowed = {
      {{"TN", true}, {"TR", true}, {"SC", true}, {"D", true}, {"ST", true}, {"XML", true}, {"F", false}}};
  given opts;
  if (auto e = readOptions(args, allowed, "CREATE", opts)) return *e;
  if (!opts.contains("TN")) return invalidSyntax("Mandatory option '/TN' is missing.", "CREATE");
  Task task;
  task.name = opts["TN"];
  if (auto e = checkName(task.name, "CREATE")) return *e;

  if (opts.contains("XML")) {
    for (std::string_view other : {"TR", "SC", "D", "ST"}) {
      if (opts.contains(other)) return invalidSyntax("", "CREATE");
    }
    auto bytes = readAll(files, opts["XML"]);
    if (!bytes) return fail(std::string(kCannotFind));
    if (bytes->size() < 2 || (*bytes)[0] != '\xFF' || (*bytes)[1] != '\xFE') return fail(std::string(kMalformed));
    auto text = base::Utf8FromUtf16Le(std::string_view(*bytes).substr(2));
    if (!text) return fail(std::string(kMalformed));
    // A UTF-16 document may not claim another encoding; the scheduler's parser refuses the switch.
    std::string declared = DeclaredEncoding(*text);
    if (!declared.empty() && !winpath::EqualFold(declared, "UTF-16")) return fail(std::string(kMalformed));
    auto root = ParseXml(*text);
    if (!root) return fail(std::string(kMalformed));
    if (auto e = readDefinition(*root, task)) return *e;
    task.xml = std::move(*text);
  } else {
    if (!opts.contains("SC")) return invalidSyntax("Mandatory option '/SC' is missing.", "CREATE");
    if (!opts.contains("TR")) return invalidSyntax("Mandatory option '/TR' is missing.", "CREATE");
    task.command = opts["TR"];
    if (base::TrimSpace(task.command).empty()) return invalidSyntax("Value expected for '/TR'.", "CREATE");
    if (task.command.size() > kMaxCommandLine) {
      return invalidSyntax("Value for '/TR' option cannot be more than 261 character(s).", "CREATE");
    }
    task.schedule = upper(opts["SC"]);
    if (task.schedule != "DAILY" && task.schedule != "WEEKLY") return fail("ERROR: Invalid value for /SC option.\r\n");
    if (opts.contains("D")) {
      if (task.schedule != "WEEKLY") return fail("ERROR: The /D option is not applicable for the DAILY schedule.\r\n");
      task.day = weekDays(opts["D"]);
      if (task.day.empty()) return fail("ERROR: Invalid value for /D option.\r\n");
    }
    if (opts.contains("ST")) {
      task.start = clockTime(opts["ST"]);
      if (task.start.empty()) return fail("ERROR: Invalid Start Time.\r\n");
    }
  }

  auto existing = findTask(s, task.name);
  if (existing != s.tasks.end()) {
    if (!opts.contains("F")) return fail("ERROR: Cannot create a file when that file already exists.\r\n");
    s.tasks.erase(existing);
  }
  std::string name = task.name;
  s.tasks.push_back(std::move(task));
  changed = true;
  return ok("SUCCESS: The scheduled task \"" + name + "\" has successfully been created.\r\n");
}

ToolOutcome remove(stored& s, std::span<const std::string> args, bool& changed) {
  static constexpr std::array<option, 2> allowed = {{{"TN", true}, {"F", false}}};
  given opts;
  if (auto e = readOptions(args, allowed, "DELETE", opts)) return *e;
  if (!opts.contains("TN")) return invalidSyntax("Mandatory option '/TN' is missing.", "DELETE");
  std::string name = opts["TN"];
  bool all = name == "*";
  if (!all) {
    if (auto e = checkName(name, "DELETE")) return *e;
  }
  auto it = all ? s.tasks.begin() : findTask(s, name);
  if (it == s.tasks.end()) return fail(std::string(kCannotFind));
  // Without /F the tool asks first; with nothing to read the answer is no.
  if (!opts.contains("F")) {
    return fail("WARNING: Are you sure you want to remove the task \"" + (all ? std::string("*") : it->name) +
                "\" (Y/N)? \r\n");
  }
  std::string shown = all ? std::string("*") : it->name;
  if (all) {
    s.tasks.clear();
  } else {
    s.tasks.erase(it);
  }
  s.tasks.Make();
  changed = true;
  return ok("SUCCESS: The scheduled task \"" + shown + "\" was successfully deleted.\r\n");
}

ToolOutcome query(stored& s, std::span<const std::string> args) {
  static constexpr std::array<option, 1> allowed = {{{"TN", true}}};
  given opts;
  if (auto e = readOptions(args, allowed, "QUERY", opts)) return *e;
  if (!opts.contains("TN")) {
    if (s.tasks.empty()) return ok("INFO: There are no scheduled tasks presently available at your access level.\r\n");
    return ok(table(s.tasks));
  }
  std::string name = opts["TN"];
  if (auto e = checkName(name, "QUERY")) return *e;
  auto it = findTask(s, name);
  if (it == s.tasks.end()) return fail(std::string(kCannotFind));
  return ok(table({*it}));
}

}  // namespace

ModelTaskScheduler::ModelTaskScheduler(StandInPc pc, const platform::Files& files)
    : pc_(std::move(pc)), files_(files) {}

std::string ModelTaskScheduler::stateFile() const { return pc_.StatePath("task-scheduler/tasks.json"); }

ToolOutcome ModelTaskScheduler::Run(const std::vector<std::string>& args) {
  StateLock lock(stateFile());
  auto s = load(stateFile());
  if (!s) return fail("ERROR: " + s.error().What() + "\r\n");
  std::span<const std::string> rest = args;
  std::string verb = args.empty() ? "QUERY" : switchName(args[0]);
  if (!args.empty()) rest = rest.subspan(1);
  bool changed = false;
  ToolOutcome out;
  if (verb == "CREATE") {
    out = create(*s, rest, files_, changed);
  } else if (verb == "DELETE") {
    out = remove(*s, rest, changed);
  } else if (verb == "QUERY") {
    out = query(*s, rest);
  } else {
    return invalidOption(args[0], "");
  }
  if (changed) {
    if (auto w = WriteState(stateFile(), base::json::Encode(*s)); !w)
      return fail("ERROR: " + w.error().What() + "\r\n");
  }
  return out;
}

base::Result<std::vector<Task>> ModelTaskScheduler::Tasks() const {
  StateLock lock(stateFile());
  auto s = load(stateFile());
  if (!s) return base::Fail(s.error());
  return std::vector<Task>(s->tasks.begin(), s->tasks.end());
}

base::Result<std::optional<Task>> ModelTaskScheduler::TaskNamed(std::string_view name) const {
  auto tasks = Tasks();
  if (!tasks) return base::Fail(tasks.error());
  if (name.starts_with('\\')) name.remove_prefix(1);
  for (auto& t : *tasks) {
    if (winpath::EqualFold(t.name, name)) return std::optional<Task>(std::move(t));
  }
  return std::optional<Task>();
}

}  // namespace platform::model
