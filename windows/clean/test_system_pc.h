#pragma once

// For tests: a fresh stand-in PC with the models that the Windows side of a clean reaches
// (known folders, registry, programs, drives), and the cleaner's machine over them.

#include <string>
#include <vector>

#include "platform/fixed_environment.h"
#include "platform/model/drives.h"
#include "platform/model/known_folders.h"
#include "platform/model/processes.h"
#include "platform/model/programs.h"
#include "platform/model/registry.h"
#include "platform/test_pc.h"
#include "windows/clean/user.h"

namespace windows::clean::testing {

struct SystemPc {
  SystemPc() { t.Folder("C:\\Windows\\System32"); }

  Machine machine() {
    return Machine{.files = &t.Disk(),
                   .known = &known,
                   .env = &env,
                   .clock = &clock,
                   .registry = &registry,
                   .processes = &processes,
                   .programs = &programs,
                   .drives = &drives};
  }
  // The programs run so far, by the paths they were given.
  std::vector<std::string> programsRun() const {
    std::vector<std::string> paths;
    for (const auto& c : programs.Calls()) paths.push_back(c.program);
    return paths;
  }

  platform::testing::TestPc t;
  base::FakeClock clock{base::Time::FromCivil(2026, 3, 1, 12, 0, 0)};
  platform::FixedEnvironment env{{{"ProgramData", "C:\\ProgramData"}}};
  platform::model::ModelKnownFolders known{t.Pc(), t.Disk()};
  platform::model::ModelRegistry registry{t.Pc(), /*elevated=*/true};
  platform::model::ModelProcesses processes{t.Pc()};
  platform::model::ModelPrograms programs{t.Pc(), processes, t.Disk()};
  platform::model::ModelDrives drives{t.Pc()};
};

}  // namespace windows::clean::testing
