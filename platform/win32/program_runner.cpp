#include "platform/win32/program_runner.h"

#include "base/windows_api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/win32/command_line.h"
#include "platform/win32/job.h"
#include "platform/win32/output_pipe.h"
#include "platform/win32/process_start.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "platform/winpath.h"

namespace platform::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// How long the output of an ended run may take to arrive once nothing else holds its pipes.
constexpr DWORD kDrainMs = 5000;

bool holdsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// A program named by anything but a full path would be looked for; that is refused.
base::Result<std::wstring> programPath(std::string_view program) {
  std::string prog(program);
  if (holdsNul(program)) return base::Fail("cannot start " + prog + ": text holds a NUL character");
  if (!winpath::IsAbs(program)) return base::Fail("cannot start " + prog + ": the program needs a full path");
  auto wide = Widen(program);
  if (!wide) return base::Fail(base::Wrap("cannot start " + prog, wide.error()));
  return *wide;
}

DWORD millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Rounded up, so a wait never ends just before the deadline it was given.
  return static_cast<DWORD>(std::clamp<int64_t>(left + 1, 0, 0x7FFFFFFF));
}

// Waits for the process while reading both pipes; false at the deadline.
bool readUntilExit(HANDLE process, OutputPipe& out, OutputPipe& err, Clock::time_point deadline) {
  while (true) {
    HANDLE waits[3] = {process};
    OutputPipe* pipes[3] = {};
    DWORD n = 1;
    for (OutputPipe* pipe : {&out, &err}) {
      if (!pipe->Waiting()) continue;
      pipes[n] = pipe;
      waits[n++] = pipe->Event();
    }
    if (Clock::now() >= deadline) return false;
    DWORD got = WaitForMultipleObjects(n, waits, FALSE, millisecondsUntil(deadline));
    if (got == WAIT_OBJECT_0) return true;
    if (got > WAIT_OBJECT_0 && got < WAIT_OBJECT_0 + n) {
      pipes[got - WAIT_OBJECT_0]->Read();
      continue;
    }
    if (got == WAIT_TIMEOUT) return false;
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  }
}

// Whether processes the program started are still in its job.
bool othersRemain(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) return true;
  return info.ActiveProcesses > 0;
}

// An exit status of the error-severity kind the system gives a process it ended (an access
// violation, a stack overrun), rather than one the program chose.
bool crashed(DWORD code) { return (code & 0xF0000000u) == 0xC0000000u; }

}  // namespace

RunOutput Win32Programs::Run(std::string_view program, const std::vector<std::string>& args, base::Duration timeout,
                             bool low) {
  std::string prog(program);
  auto path = programPath(program);
  if (!path) return {{}, path.error()};
  std::vector<std::wstring> wideArgs;
  for (const auto& arg : args) {
    if (holdsNul(arg)) return {{}, base::Error("cannot start " + prog + ": text holds a NUL character")};
    auto wide = Widen(arg);
    if (!wide) return {{}, base::Wrap("cannot start " + prog, wide.error())};
    wideArgs.push_back(std::move(*wide));
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle nothing(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!nothing) return {{}, LastError("cannot start " + prog + ": no input")};
  OutputPipe out, err;
  if (auto made = out.Make(); !made) return {{}, base::Wrap("cannot start " + prog, made.error())};
  if (auto made = err.Make(); !made) return {{}, base::Wrap("cannot start " + prog, made.error())};
  auto job = KillJob::Create();
  if (!job) return {{}, base::Wrap("cannot start " + prog, job.error())};

  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  StandardHandles standard{nothing.Get(), out.WriteEnd(), err.WriteEnd()};
  DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
  if (low) flags |= BELOW_NORMAL_PRIORITY_CLASS;
  auto started = CreateProgram("cannot start " + prog, *path, CommandLine(*path, wideArgs), flags, &standard);
  if (!started) return {{}, started.error()};
  out.CloseWriteEnd();
  err.CloseWriteEnd();
  nothing.Reset();
  if (auto assigned = job->Assign(started->process.Get()); !assigned) {
    TerminateProcess(started->process.Get(), ERROR_TIMEOUT);
    return {{}, base::Wrap("cannot start " + prog, assigned.error())};
  }
  // Set again before it runs: not every system (wine) keeps the class asked for at creation.
  if (low) SetPriorityClass(started->process.Get(), BELOW_NORMAL_PRIORITY_CLASS);
  ResumeThread(started->thread.Get());
  started->thread.Reset();

  out.Read();
  err.Read();
  RunOutput result;
  bool finished = timeout > base::Duration::zero() && readUntilExit(started->process.Get(), out, err, deadline);
  if (!finished) {
    job->EndAll();
    WaitForSingleObject(started->process.Get(), kDrainMs);
    out.Drain(0);
    err.Drain(0);
    result.output = std::move(out).Text();
    result.errors = std::move(err).Text();
    result.error = RunTimedOut(program, timeout);
    return result;
  }
  DWORD wait = othersRemain(job->Native()) ? 0 : kDrainMs;
  out.Drain(wait);
  err.Drain(wait);
  job->LetGo();
  result.output = std::move(out).Text();
  result.errors = std::move(err).Text();
  DWORD code = 0;
  if (!GetExitCodeProcess(started->process.Get(), &code)) {
    result.error = LastError(prog + " ended unseen");
    return result;
  }
  if (crashed(code)) {
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(code));
    result.error = base::Error(prog + " was ended with status " + status);
    return result;
  }
  result.exitCode = static_cast<int>(code);
  if (code != 0) result.error = RunExited(program, static_cast<int>(code));
  return result;
}

base::Result<> Win32Programs::Start(std::string_view program, std::string_view commandLine) {
  std::string prog(program);
  auto path = programPath(program);
  if (!path) return base::Fail(path.error());
  if (holdsNul(commandLine)) return base::Fail("cannot start " + prog + ": text holds a NUL character");
  auto line = Widen(commandLine);
  if (!line) return base::Fail(base::Wrap("cannot start " + prog, line.error()));
  auto started = CreateProgram("cannot start " + prog, *path, std::move(*line), CREATE_NEW_PROCESS_GROUP);
  if (!started) return base::Fail(started.error());
  return {};
}

}  // namespace platform::win32
