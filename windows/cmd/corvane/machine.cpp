#include "windows/cmd/corvane/machine.h"

#include "platform/model/signed_in.h"

namespace windows::deskmain {

Machine::Machine(platform::StandInPc pc)
    : pc_(std::move(pc)),
      files_(pc_),
      known_(pc_, files_),
      env_(platform::model::SignedInEnvironment(pc_, known_)),
      bin_(pc_, clock_),
      registry_(pc_, /*elevated=*/false),
      processes_(pc_),
      programs_(pc_, processes_, files_),
      shell_(pc_, files_),
      sqlite_(pc_),
      pipes_(std::make_shared<platform::model::ModelPipes>(pc_)) {}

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
