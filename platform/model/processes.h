#pragma once

// The running processes of the stand-in PC, kept in processes.json: every process with its pid,
// program file name, full path, session and whether it closes when asked to, and the running
// program's own process (pid, session, executable). The own process shows in snapshots as
// well, under the file name of its executable; it is never asked to close. A process started
// by file name alone stands for one of the system's protected processes: its path cannot be
// asked for. Detached starts are recorded with their arguments and whether they broke away
// from the job; the job forbids breaking away when the PC is set so (job.json).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

class ModelProcesses final : public platform::Processes {
 public:
  explicit ModelProcesses(StandInPc pc);

  base::Result<std::vector<ProcessEntry>> Snapshot() const override;
  base::Result<uint32_t> SessionOf(uint32_t pid) const override;
  base::Result<std::string> ImagePath(uint32_t pid) const override;
  base::Result<uint32_t> StartDetached(std::string_view program, const std::vector<std::string>& args,
                                       bool breakAway) override;
  uint32_t OwnPid() const override;
  base::Result<std::string> OwnExecutable() const override;

  // Starts a process of the program file name in the session; its pid.
  base::Result<uint32_t> Launch(std::string name, uint32_t session, bool closesWhenAsked = true);
  // Starts a process of the program at the Windows path (which need not exist) in the
  // session; its pid.
  base::Result<uint32_t> LaunchPath(std::string path, uint32_t session);
  // Whether the job the running program is in lets a started program break away from it.
  base::Result<> AllowBreakAway(bool allowed);
  // Every process with its path ("" when it cannot be asked), session and how it started.
  struct Detail {
    uint32_t pid = 0;
    std::string name;
    std::string path;
    uint32_t session = 0;
    std::vector<std::string> args;  // the arguments of a detached start
    bool detached = false;
    bool brokeAway = false;
  };
  base::Result<std::vector<Detail>> Details() const;
  // Sets the own process's session and executable (a Windows path); the pid stays.
  base::Result<> SetOwn(uint32_t session, std::string executable);
  // Asks every process of that name (without regard to case) in the session to close: those
  // that close when asked end, the others keep running. How many were asked.
  base::Result<size_t> AskToClose(std::string_view name, uint32_t session);
  // The same, and when forced every one of them ends; the processes asked or ended.
  base::Result<std::vector<ProcessEntry>> CloseNamed(std::string_view name, uint32_t session, bool force);
  // Ends one process as if it quit by itself; a not-found error when there is none.
  base::Result<> End(uint32_t pid);

 private:
  std::string stateFile() const;
  std::string jobFile() const;

  StandInPc pc_;
};

}  // namespace platform::model
