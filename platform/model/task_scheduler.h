#pragma once

// The task scheduler of the stand-in PC as its command-line tool sees it. Registered tasks are
// kept in task-scheduler/tasks.json; names are compared without regard to case, a leading "\"
// (the root folder) is optional. The tool takes:
//   /Create /TN name /XML file [/F]       a UTF-16 LE task definition with its byte-order mark
//   /Create /TN name /TR command /SC DAILY|WEEKLY [/D MON,..|*] [/ST HH:MM] [/F]
//   /Delete /TN name|* [/F]
//   /Query [/TN name]
// Switches start with "/" or "-" and are matched without regard to case. Anything else,
// including switches of the real tool this model does not carry, is refused as an invalid
// argument. Errors are written the way the tool writes them ("ERROR: ...") with exit code 1.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"
#include "platform/files.h"
#include "platform/model/tool_outcome.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

struct Task {
  std::string name;
  std::string xml;       // the definition it was registered from, as UTF-8; empty for the switch form
  std::string command;   // the command line it runs: program in double quotes, a blank, the arguments
  std::string schedule;  // "DAILY", "WEEKLY", or empty for any other trigger
  std::string day;       // weekly: "MON".."SUN", comma-separated; empty: the weekday it was made on
  std::string start;     // "HH:MM"; empty when no start time was given (the time it was made)
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &Task::name),         Field("xml", &Task::xml), Field("command", &Task::command),
                      Field("schedule", &Task::schedule), Field("day", &Task::day), Field("start", &Task::start)};
  }
};

class ModelTaskScheduler {
 public:
  ModelTaskScheduler(StandInPc pc, const platform::Files& files);

  // One run of the tool with the arguments.
  ToolOutcome Run(const std::vector<std::string>& args);
  // The registered task of that name, if any.
  base::Result<std::optional<Task>> TaskNamed(std::string_view name) const;
  base::Result<std::vector<Task>> Tasks() const;

 private:
  std::string stateFile() const;

  StandInPc pc_;
  const platform::Files& files_;
};

}  // namespace platform::model
