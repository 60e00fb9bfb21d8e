#pragma once

// A job object that holds one program run and everything it starts, so that the run can be
// ended as a whole: closing the job while it still kills on close ends every process in it.

#include "base/windows_api.h"

#include "base/error.h"
#include "platform/win32/handle.h"

namespace platform::win32 {

class KillJob {
 public:
  // A new job that ends its processes when its last handle closes.
  static base::Result<KillJob> Create();

  // Puts a process created suspended into the job before it runs, so nothing it starts can
  // escape the job.
  base::Result<> Assign(HANDLE process);
  // Ends every process in the job now.
  void EndAll();
  // Lets what is still in the job run on after the job's handle closes.
  void LetGo();
  HANDLE Native() const { return job_.Get(); }

 private:
  explicit KillJob(Handle job) : job_(std::move(job)) {}
  Handle job_;
};

}  // namespace platform::win32
