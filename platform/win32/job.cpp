#include "platform/win32/job.h"

#include "platform/win32/win_error.h"

namespace platform::win32 {
namespace {

bool setLimits(HANDLE job, DWORD flags) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = flags;
  return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != 0;
}

}  // namespace

base::Result<KillJob> KillJob::Create() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return base::Fail(LastError("job"));
  if (!setLimits(job.Get(), JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE)) return base::Fail(LastError("job"));
  return KillJob(std::move(job));
}

base::Result<> KillJob::Assign(HANDLE process) {
  if (!AssignProcessToJobObject(job_.Get(), process)) return base::Fail(LastError("job"));
  return {};
}

void KillJob::EndAll() { TerminateJobObject(job_.Get(), ERROR_TIMEOUT); }

void KillJob::LetGo() { setLimits(job_.Get(), 0); }

}  // namespace platform::win32
