#pragma once

// The shell's "open" on the stand-in PC. A link of a scheme the PC has a handler for (web pages,
// mail, settings and security pages, the store, file links) opens; an absolute path opens when
// something is there; a bare program name opens when the program is in the Windows system
// folder or the Windows folder (".exe" may be left off). Anything else fails. Each open is
// recorded, in order, in shell/opened.json.

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/shell.h"
#include "platform/stand_in_pc.h"

namespace platform::model {

struct Opened {
  std::string target;
  std::string args;
  bool operator==(const Opened&) const = default;
};

class ModelShell final : public platform::Shell {
 public:
  ModelShell(StandInPc pc, const platform::Files& files);

  base::Result<> Open(std::string_view target, std::string_view args) override;
  // Everything opened so far, oldest first.
  std::vector<model::Opened> Opened() const;

 private:
  bool opens(std::string_view target) const;

  StandInPc pc_;
  const platform::Files& files_;
};

}  // namespace platform::model
