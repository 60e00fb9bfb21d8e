#include "windows/svc/clean_hooks.h"

#include "windows/clean/system_clean.h"

namespace windows::svc {

void BindSystemClean(core::Host& h, const clean::Machine& machine) {
  h.Clean = [machine](core::CleanWork work, const std::vector<std::string>& ids, bool scheduled,
                      const core::CleanProgress& progress) {
    clean::Progress step;
    if (progress) {
      step = [&progress](std::string_view text, int64_t done, int64_t total) {
        progress(text, static_cast<int>(done), static_cast<int>(total));
      };
    }
    clean::SystemAnswer answer = clean::System(machine, work == core::CleanWork::Run, ids, scheduled, step);
    return core::CleanResult{base::List<clean::Item>(std::move(answer.items)), std::move(answer.notes)};
  };
  h.CleanFiles = [machine](std::string_view id) { return clean::SystemFiles(machine, id); };
}

}  // namespace windows::svc
