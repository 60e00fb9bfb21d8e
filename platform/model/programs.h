#pragma once

// Programs of the stand-in PC. Run carries out the system tools that have a model: schtasks.exe,
// taskkill.exe, cleanmgr.exe and dism.exe (system_tools.h) in the Windows system folder (the path compared without
// regard to case, either separator), and Windows PowerShell (WindowsPowerShell\v1.0\powershell.exe there), whose
// commands are recorded and succeed unless scripted; any other program fails to start. Start succeeds for Explorer (in
// the Windows folder) and for programs that exist as files on the PC, and runs nothing. Every Run and Start is recorded
// in programs/calls.json. A tool given a scripted answer (programs/scripted.json) does nothing else: it gives that
// output and exit code, or, set to hang, ends every run with the time-out error at once.
//
// PowerShell knows a script by its first line: a script given an answer of its own
// (programs/scripts.json) gives that answer the same way. The service's two probe scripts,
// known by the first lines below, answer by default with the fixture of a typical PC.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"
#include "platform/files.h"
#include "platform/model/processes.h"
#include "platform/model/task_scheduler.h"
#include "platform/programs.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

struct Call {
  std::string program;            // as the caller gave it
  std::vector<std::string> args;  // Run's arguments
  std::string commandLine;        // Start's command line
  bool started = false;           // true for Start, false for Run
  base::Duration timeout{};       // Run's time-out
  bool low = false;               // Run below normal priority
};

// A scripted answer for every run of one modelled tool.
struct Scripted {
  int exitCode = 0;
  std::string output;
  bool hang = false;     // the run ends with the time-out error at once, with no output
  std::string errors{};  // what the run writes to standard error

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("exitCode", &Scripted::exitCode, Omit::Empty),
                      Field("output", &Scripted::output, Omit::Empty), Field("hang", &Scripted::hang, Omit::Empty),
                      Field("errors", &Scripted::errors, Omit::Empty)};
  }
};

inline constexpr std::string_view kSafetyProbeLine = "# Corvane safety probe";
inline constexpr std::string_view kHealthProbeLine = "# Corvane health probe";

class ModelPrograms final : public platform::Programs {
 public:
  ModelPrograms(StandInPc pc, ModelProcesses& processes, const platform::Files& files);

  RunOutput Run(std::string_view program, const std::vector<std::string>& args, base::Duration timeout,
                bool low) override;
  base::Result<> Start(std::string_view program, std::string_view commandLine) override;

  // Every Run and Start so far, oldest first.
  std::vector<Call> Calls() const;
  // The task registered under that name, if any.
  base::Result<std::optional<Task>> TaskNamed(std::string_view name) const;
  // Gives every run of the tool (its file name, "schtasks.exe") the scripted answer; nullopt
  // lets the model answer again.
  void Script(std::string_view programFileName, std::optional<Scripted> answer);
  // Makes runs of the tool hang until their time-out, or not (no script at all).
  void Hang(std::string_view programFileName, bool on);
  // Gives every PowerShell script whose first line, trimmed, is firstLine the answer; nullopt
  // lets the model answer again.
  void AnswerScript(std::string_view firstLine, std::optional<Scripted> answer);

 private:
  base::Result<> record(Call call);
  std::optional<Scripted> scripted(std::string_view program) const;
  std::optional<Scripted> scriptAnswer(const std::vector<std::string>& args) const;
  std::string systemProgram(std::string_view fileName) const;

  StandInPc pc_;
  ModelProcesses& processes_;
  const platform::Files& files_;
  ModelTaskScheduler scheduler_;
};

}  // namespace platform::model
