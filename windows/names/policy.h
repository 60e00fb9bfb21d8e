#pragma once

// The Windows side of website resting. Rest makes Windows send the lookups of the resting
// names, and of every name under them, to the local answerer through rules of Windows'
// name-resolution policy table (changed with PowerShell), and starts or stops the answerer.
// Browsers switches off the browsers' own secure name lookups, which would go around
// Windows' resolver, through machine-wide browser policies, and takes back only the values
// the service itself wrote and nobody changed since.
//
// Both are called only from the core's refresh, under the core's lock, never side by side.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "platform/adapters.h"
#include "platform/programs.h"
#include "platform/registry.h"
#include "windows/core/host.h"
#include "windows/names/answerer.h"

namespace windows::names {

// The comment that marks the policy-table rules of this program.
inline constexpr std::string_view RuleComment = "Corvane";
// Where the service marks the browser policy values it wrote itself.
inline constexpr std::string_view MarkerKey = "SOFTWARE\\Corvane\\Browser settings";
// How many names one policy-table rule holds (two namespaces each).
inline constexpr size_t NamesPerRule = 40;

// One browser policy value under HKLM: text data, or a number when `text` is empty.
struct PolicyValue {
  std::string_view key;
  std::string_view name;
  std::string_view text;
  uint32_t number = 0;
};
const std::vector<PolicyValue>& BrowserPolicies();

// Whether the value exists, and whether it holds the policy's data.
struct Same {
  bool exists = false;
  bool equal = false;
};
Same same(const PolicyValue& policy, const platform::Registry& registry);

// The PowerShell command that replaces this program's policy-table rules with rules for the
// valid site names (none: only removes them), naming `server` as their name server.
std::string RulesCommand(const std::vector<std::string>& names, std::string_view server);

// Runs one PowerShell command hidden, stopped after 40 seconds; the error is the first line of
// what it wrote to standard error, else the failure's own text.
base::Result<> RunPowerShell(platform::Programs& programs, std::string_view systemRoot, std::string_view script);

// The PC's own name servers, each with port 53, in adapter and server order without repeats.
std::vector<std::string> Resolvers(const platform::Adapters& adapters);

// Resolvers as the answerer asks for them, with every question (its kept answers are kept for
// the servers that gave them): read from the adapters again once ReadEvery has passed, since
// reading them takes the system a while, so a change of the adapters' servers counts within
// that time. A clock set back reads them again. Safe from any thread.
class RecentResolvers {
 public:
  static constexpr base::Duration ReadEvery = std::chrono::seconds(1);
  RecentResolvers(const platform::Adapters& adapters, std::shared_ptr<const base::Clock> clock)
      : adapters_(adapters), clock_(std::move(clock)) {}
  std::vector<std::string> operator()();

 private:
  const platform::Adapters& adapters_;
  std::shared_ptr<const base::Clock> clock_;
  std::mutex mu_;
  bool read_ = false;
  base::Time at_;
  std::vector<std::string> servers_;
};

class Names final : public core::Names {
 public:
  Names(std::shared_ptr<Answerer> answerer, platform::Registry& registry, platform::Programs& programs,
        std::string systemRoot);
  base::Result<> Browsers(bool off) override;
  base::Result<> Rest(const std::vector<std::string>& sites) override;
  // The loopback address the answerer listens on, without the port; empty while stopped.
  const std::string& At() const { return at_; }
  // The answerer addresses tried in order, each with this port (53 on Windows).
  void SetPort(uint16_t port) { port_ = port; }

 private:
  base::Result<> browsersOff();
  void browsersBack();

  std::shared_ptr<Answerer> answerer_;
  platform::Registry& registry_;
  platform::Programs& programs_;
  std::string systemRoot_;
  std::string at_;
  uint16_t port_ = 53;
};

}  // namespace windows::names
