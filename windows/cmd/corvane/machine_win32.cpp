#include "windows/cmd/corvane/machine_win32.h"

#include "windows/desk/cleaner.h"

namespace windows::deskmain {

clean::Machine Machine::Cleaner() {
  return clean::Machine{.files = &files_,
                        .known = &known_,
                        .bin = &bin_,
                        .env = &env_,
                        .clock = &clock_,
                        .registry = &registry_,
                        .processes = &processes_,
                        .programs = &programs_,
                        .shell = &shell_,
                        .sqlite = &sqlite_};
}

desk::LocalFront Machine::Front() {
  auto cleaner = std::make_shared<desk::Cleaner>(desk::CleanerParts{Cleaner(), pipes_});
  return [cleaner](const core::Request& request) { return cleaner->Answer(request); };
}

}  // namespace windows::deskmain
