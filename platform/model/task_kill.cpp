#include "platform/model/task_kill.h"

#include "platform/winpath.h"

namespace platform::model {
namespace {

constexpr std::string_view kUsage = "Type \"TASKKILL /?\" for usage.\r\n";

bool isSwitch(std::string_view arg, std::string_view name) {
  return arg.size() == name.size() + 1 && (arg[0] == '/' || arg[0] == '-') && winpath::EqualFold(arg.substr(1), name);
}

// Processes of that name in sessions other than the caller's.
base::Result<std::vector<ProcessEntry>> othersNamed(const ModelProcesses& processes, std::string_view name,
                                                    uint32_t session) {
  auto all = processes.Snapshot();
  if (!all) return base::Fail(all.error());
  std::vector<ProcessEntry> out;
  for (const auto& p : *all) {
    if (p.pid == processes.OwnPid() || !winpath::EqualFold(p.name, name)) continue;
    auto s = processes.SessionOf(p.pid);
    if (s && *s != session) out.push_back(p);
  }
  return out;
}

}  // namespace

ToolOutcome RunTaskKill(ModelProcesses& processes, uint32_t callerSession, const std::vector<std::string>& args) {
  std::vector<std::string> names;
  bool force = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (isSwitch(args[i], "F")) {
      force = true;
    } else if (isSwitch(args[i], "IM")) {
      if (i + 1 >= args.size())
        return {"ERROR: Invalid syntax. Value expected for '/IM'.\r\n" + std::string(kUsage), 1};
      names.push_back(args[++i]);
    } else {
      return {"ERROR: Invalid argument/option - '" + args[i] + "'.\r\n" + std::string(kUsage), 1};
    }
  }
  if (names.empty()) {
    return {"ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified.\r\n" + std::string(kUsage), 1};
  }

  ToolOutcome out;
  bool anyFound = false, anyFailed = false;
  for (const auto& name : names) {
    auto others = othersNamed(processes, name, callerSession);
    auto asked = processes.CloseNamed(name, callerSession, force);
    if (!asked || !others) {
      out.output += "ERROR: " + (asked ? others.error() : asked.error()).What() + "\r\n";
      anyFailed = true;
      continue;
    }
    for (const auto& p : *asked) {
      anyFound = true;
      std::string pid = std::to_string(p.pid);
      out.output +=
          force ? "SUCCESS: The process \"" + p.name + "\" with PID " + pid + " has been terminated.\r\n"
                : "SUCCESS: Sent termination signal to the process \"" + p.name + "\" with PID " + pid + ".\r\n";
    }
    for (const auto& p : *others) {
      anyFound = true;
      anyFailed = true;
      out.output += "ERROR: The process \"" + p.name + "\" with PID " + std::to_string(p.pid) +
                    " could not be terminated.\r\nReason: Access is denied.\r\n";
    }
    if (asked->empty() && others->empty()) {
      out.output += "ERROR: The process \"" + name + "\" not found.\r\n";
      anyFailed = true;
    }
  }
  out.exitCode = !anyFound ? 128 : anyFailed ? 1 : 0;
  return out;
}

}  // namespace platform::model
