#include "platform/win32/launcher.h"

#include "base/windows_api.h"

#include "platform/win32/command_line.h"
#include "platform/win32/process_start.h"
#include "platform/win32/processes.h"
#include "platform/win32/shell_execute.h"
#include "platform/win32/wide.h"
#include "platform/winpath.h"

namespace platform::win32 {
namespace {

// The arguments after the program, each quoted for the program's own parser.
base::Result<std::wstring> argumentLine(const std::vector<std::string>& args) {
  std::wstring line;
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) return base::Fail("launcher: text holds a NUL character");
    auto wide = Widen(arg);
    if (!wide) return base::Fail(base::Wrap("launcher", wide.error()));
    if (!line.empty()) line += L' ';
    line += QuoteArgument(*wide);
  }
  return line;
}

}  // namespace

base::Result<std::string> Win32Launcher::OwnFolder() const {
  auto own = OwnExecutablePath();
  if (!own) return base::Fail(base::Wrap("launcher", own.error()));
  return winpath::Dir(*own);
}

base::Result<> Win32Launcher::StartOwn(const std::vector<std::string>& args) {
  auto own = OwnExecutablePath();
  if (!own) return base::Fail(base::Wrap("launcher", own.error()));
  auto program = Widen(*own);
  auto line = argumentLine(args);
  if (!program || !line) return base::Fail(line ? program.error() : line.error());
  std::wstring commandLine = L"\"" + *program + L"\"";
  if (!line->empty()) commandLine += L" " + *line;
  auto started = CreateProgram("launcher: start " + *own, *program, std::move(commandLine), CREATE_NEW_PROCESS_GROUP);
  if (!started) return base::Fail(started.error());
  return {};
}

base::Result<> Win32Launcher::StartElevated(std::string_view program, const std::vector<std::string>& args) {
  if (!winpath::IsAbs(program)) return base::Fail("launcher: the program needs a full path");
  auto line = argumentLine(args);
  if (!line) return base::Fail(line.error());
  return OpenThroughShell("launcher: start " + std::string(program) + " as administrator", L"runas", program, *line,
                          SW_HIDE);
}

}  // namespace platform::win32
