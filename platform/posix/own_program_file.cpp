#include "platform/posix/own_program_file.h"

#include <filesystem>

namespace platform::posix {

base::Result<std::string> OwnProgramFile(const StandInPc& pc) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Fail("stand-in pc: the program's own file: " + ec.message());
  return pc.WindowsPath(self.string());
}

}  // namespace platform::posix
