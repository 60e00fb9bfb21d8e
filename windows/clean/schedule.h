#pragma once

// The scheduled safe clean: a per-user Task Scheduler task that starts the desktop program
// with "--safe-clean" at 12:30 every day or every week.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "platform/environment.h"
#include "windows/clean/user.h"

namespace windows::clean {

// The name an older form of the task had, and the name for an account without a user name.
inline constexpr std::string_view kBareTaskName = "Corvane safe clean";

// The task name of the account: "Corvane safe clean (user)", or the bare name when no user
// name is left after taking out what Task Scheduler refuses in a name.
std::string TaskFor(std::string_view account);

// USERDOMAIN\USERNAME when both are set, else USERNAME.
std::string Account(const platform::Environment& env);

// The task definition in Task Scheduler's XML task format (UTF-8 here; it is declared UTF-16
// and stored so): weekly on now's weekday for "weekly", daily for anything else, starting
// today at 12:30 local time.
std::string ScheduleXML(std::string_view schedule, std::string_view executable, std::string_view account,
                        base::Time now);

// The schtasks.exe arguments that create the task by its switches ("daily", "weekly") or
// delete it (anything else).
std::vector<std::string> ScheduleArgs(std::string_view name, std::string_view schedule, std::string_view executable,
                                      base::Time now);

// Creates or replaces the task ("daily", "weekly") or removes it (empty). Fails with "Task
// Scheduler did not take the change." or the error of finding the own executable.
base::Result<> Schedule(const Machine& machine, std::string_view schedule);

// Whether a safe-clean task of this user exists, under its own name or the bare one.
bool Scheduled(const Machine& machine);

}  // namespace windows::clean
