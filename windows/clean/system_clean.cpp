// Every call builds its places and kinds anew; the Disk Cleanup marks exist only while Sage
// runs, so a mark left by an interrupted run is cleared by the next one.

#include "windows/clean/system_clean.h"

#include <algorithm>

#include "base/text.h"
#include "platform/winpath.h"
#include "windows/clean/clean.h"
#include "windows/clean/system.h"

namespace windows::clean {
namespace {

namespace winpath = platform::winpath;
using platform::Hive;

constexpr std::string_view kRestorePointScript =
    "# Corvane restore point\n"
    "$WarningPreference = 'SilentlyContinue'\n"
    "try {\n"
    "  $before = @(Get-ComputerRestorePoint -ErrorAction Stop).Count\n"
    "  Checkpoint-Computer -Description 'Corvane clean' -RestorePointType MODIFY_SETTINGS -ErrorAction Stop\n"
    "  $after = @(Get-ComputerRestorePoint -ErrorAction Stop).Count\n"
    "  if ($after -gt $before) { 'made' } else { 'recent' }\n"
    "} catch { 'off' }\n";

// The Disk Cleanup categories of the eight Windows kinds, each once.
std::vector<std::string> windowsCategories() {
  Places placeholder;
  placeholder.Windows = "C:\\Windows";
  std::vector<std::string> categories;
  for (const Plan& plan : SystemPlans(placeholder)) {
    for (const std::string& c : plan.sage) {
      if (std::find(categories.begin(), categories.end(), c) == categories.end()) categories.push_back(c);
    }
  }
  return categories;
}

std::string categoryKey(std::string_view category) { return std::string(kVolumeCaches) + "\\" + std::string(category); }

bool keyOpens(const platform::Registry& registry, const std::string& key) {
  return registry.ValueNames(Hive::LocalMachine, key).has_value();
}

bool isChosen(const std::vector<std::string>& chosen, const std::string& category) {
  return std::find(chosen.begin(), chosen.end(), category) != chosen.end();
}

// Marks the chosen categories whose keys exist and clears the mark of every other one;
// answers how many marks were set.
int markCategories(platform::Registry& registry, const std::vector<std::string>& chosen) {
  int marked = 0;
  for (const std::string& category : windowsCategories()) {
    std::string key = categoryKey(category);
    if (!keyOpens(registry, key)) continue;
    if (isChosen(chosen, category)) {
      if (registry.SetNumber(Hive::LocalMachine, key, kSageMark, 2)) ++marked;
    } else {
      (void)registry.DeleteValue(Hive::LocalMachine, key, kSageMark);
    }
  }
  return marked;
}

void clearMarks(platform::Registry& registry, const std::vector<std::string>& chosen) {
  for (const std::string& category : windowsCategories()) {
    std::string key = categoryKey(category);
    if (isChosen(chosen, category) && keyOpens(registry, key)) {
      (void)registry.DeleteValue(Hive::LocalMachine, key, kSageMark);
    }
  }
}

base::Result<> ranQuietly(const platform::RunOutput& out) {
  if (out.error) return base::Fail(*out.error);
  return {};
}

base::Time nowOf(const Machine& machine) { return machine.clock ? machine.clock->Now() : base::Time{}; }

}  // namespace

std::string_view RestorePointScript() { return kRestorePointScript; }

Places SystemPlaces(const Machine& machine) {
  std::string windows = Known(machine, platform::KnownFolder::Windows);
  if (!winpath::IsAbs(windows)) return Places{};
  Places places;
  places.disk = machine.files;
  places.Windows = windows;
  places.SystemDrive = std::string(winpath::Volume(windows)) + "\\";
  if (machine.env != nullptr) places.ProgramData = machine.env->Get("ProgramData");
  if (machine.registry != nullptr && machine.programs != nullptr) {
    places.sage = [machine](const std::vector<std::string>& chosen) { return Sage(machine, chosen); };
  }
  if (machine.programs != nullptr) {
    places.components = [machine] { return Components(machine); };
    places.restorePoint = [machine] { return RestorePoint(machine); };
  }
  if (machine.drives != nullptr) {
    places.free = [machine, root = places.SystemDrive] { return FreeBytes(machine, root); };
  }
  return places;
}

SystemAnswer System(const Machine& machine, bool run, const std::vector<std::string>& ids, bool scheduled,
                    const Progress& progress) {
  Places places = SystemPlaces(machine);
  places.progress = progress;
  std::vector<Plan> plans = SystemPlans(places);
  if (!run) return {Scan(plans, nowOf(machine), places), ""};
  RunAnswer done = Run(plans, ids, nowOf(machine), places, scheduled);
  return {std::move(done.items), std::move(done.notes)};
}

Files SystemFiles(const Machine& machine, std::string_view id) {
  Places places = SystemPlaces(machine);
  return List(SystemPlans(places), id, nowOf(machine), places);
}

base::Result<> Sage(const Machine& machine, const std::vector<std::string>& chosen) {
  if (machine.registry == nullptr) return base::Fail("no Disk Cleanup category");
  base::Result<> answer;
  if (markCategories(*machine.registry, chosen) == 0) {
    answer = base::Fail("no Disk Cleanup category");
  } else if (auto program = System32(machine, "cleanmgr.exe"); !program) {
    answer = base::Fail(program.error());
  } else {
    answer = ranQuietly(Quiet(machine, kSageLimit, true, *program, {std::string(kSageRun)}));
  }
  clearMarks(*machine.registry, chosen);
  return answer;
}

base::Result<> Components(const Machine& machine) {
  auto program = System32(machine, "dism.exe");
  if (!program) return base::Fail(program.error());
  return ranQuietly(Quiet(machine, kComponentsLimit, true, *program,
                          {"/Online", "/Cleanup-Image", "/StartComponentCleanup", "/Quiet", "/NoRestart"}));
}

std::string RestorePoint(const Machine& machine) {
  std::string system = Known(machine, platform::KnownFolder::System);
  if (!winpath::IsAbs(system)) return "off";
  platform::RunOutput out =
      Quiet(machine, kRestorePointLimit, false, PowerShellIn(system), PowerShellArgs(kRestorePointScript));
  if (out.error) return "off";
  std::string_view word = base::TrimSpace(out.output);
  return word == "made" || word == "recent" ? std::string(word) : "off";
}

int64_t FreeBytes(const Machine& machine, std::string_view root) {
  if (machine.drives == nullptr) return 0;
  auto free = machine.drives->FreeBytes(root);
  return free ? static_cast<int64_t>(*free) : 0;
}

}  // namespace windows::clean
