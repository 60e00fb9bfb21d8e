#pragma once

// The service's firewall: lays the filter plan as rules of the filtering engine and reports
// the connections its own block rules stopped. Run opens it first and closes it last; the core
// calls Apply from its bring-up step and Stopped from every tick, with the core's lock held.
//
// Two engine sessions: the working one is dynamic, so a crash never leaves its rules behind;
// the standing one is not, and holds the standing kill switch (the plan's Hold filters) as
// persistent rules that keep a PC whose VPN kill switch is on closed while the service is
// stopped, restarting or being updated, each with a boot-time form that keeps it closed while
// Windows starts, before the engine's service lays the persistent ones. The standing kill
// switch goes, both forms, only when a plan without Hold filters is applied (also by a later
// run) or when ReleaseHold takes it away.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "platform/filtering.h"
#include "windows/core/host.h"
#include "windows/rampart/filter.h"

namespace windows::svc {

// The tunnel adapter's interface number, 0 while there is no adapter. Called with the wall's
// lock held, so it may take the link's lock but never the core's.
using TunnelInterface = std::function<uint64_t()>;

class Wall final : public core::Wall {
 public:
  ~Wall() override;

  // Lays the whole plan, changing only the filters that differ from what is laid; a standing
  // rule that an earlier run laid just as wanted is left alone. When the
  // engine's service was restarted under the wall, its sessions and all they laid are gone:
  // once a call has met the lost connection, the wall opens new sessions and lays the whole
  // plan again, at once or at the first apply that finds the engine running.
  base::Result<> Apply(const std::vector<rampart::Filter>& plan) override;
  // The connections stopped by the wall's own block rules since the previous call.
  base::Result<std::vector<core::Stop>> Stopped() override;
  // Programs whose permit rules failed to lay in the last apply, sorted.
  std::vector<std::string> Unlaid() override;
  // Whether a standing kill switch lies in the engine now, also one an earlier run left.
  bool Standing() override;
  // Closes both sessions: the working rules vanish, the standing kill switch stays.
  void Close();

 private:
  // One engine rule and its kernel number.
  struct Laid {
    platform::Guid id;
    uint64_t number = 0;
  };
  // One laid filter.
  struct Placed {
    rampart::Filter filter;
    uint64_t luid = 0;        // the tunnel interface it was laid with
    std::string spelt;        // the learned written form it was laid with
    std::vector<Laid> rules;  // its engine rules
  };

  Wall(std::shared_ptr<platform::FilteringEngine> engine, std::unique_ptr<platform::FilterSession> working,
       std::unique_ptr<platform::FilterSession> standing, TunnelInterface tunnel, base::Time opened);
  friend base::Result<std::unique_ptr<Wall>> OpenWall(std::shared_ptr<platform::FilteringEngine> engine,
                                                      TunnelInterface tunnel, const base::Clock& clock);

  base::Result<> apply(const std::vector<rampart::Filter>& plan);
  // The filters of one session (standing: the Hold ones) in one transaction of that session,
  // begun only when something differs. A failure keeps what was laid before it; a commit that
  // fails leaves the engine and the wall's records as they were.
  base::Result<> applyPart(const std::vector<rampart::Filter>& plan, bool standing, uint64_t luid,
                           std::optional<base::Error>& kept);
  bool unchanged(const rampart::Filter& f, uint64_t luid) const;
  std::string speltOf(const rampart::Filter& f) const;
  // New sessions in place of lost ones; everything counted as laid is forgotten.
  base::Result<> reopen();
  // Lays one filter anew; an error ends the apply.
  base::Result<> lay(const rampart::Filter& f, const Placed* old, uint64_t luid, const std::string& spelt,
                     std::optional<base::Error>& kept);
  // Adds one standing rule, or keeps the one laid under its identifier when it is the same.
  base::Result<uint64_t> layStanding(const platform::RuleSpec& rule);
  void drop(const Placed& p);

  std::mutex mu_;
  std::shared_ptr<platform::FilteringEngine> engine_;
  std::unique_ptr<platform::FilterSession> s_;   // working, dynamic
  std::unique_ptr<platform::FilterSession> hs_;  // standing
  bool held_ = true;                             // a standing kill switch may be left from an earlier run
  bool lost_ = false;                            // a call met the engine connection gone; the sessions are opened anew
  std::map<std::string, Placed> have_;
  std::map<uint64_t, std::string> notes_;  // kernel number of a laid block rule -> its note
  base::Time seen_;
  std::map<std::string, std::string> spelt_;  // lower-case application path -> the engine's written form
  std::vector<rampart::Filter> last_;
  bool applied_ = false;
  std::set<std::string> unlaid_;
  TunnelInterface tunnel_;
};

// Opens both sessions and lays the working provider and its two sublayers. Failures: the
// engine's own error, "provider: ..." or "layer: ...".
base::Result<std::unique_ptr<Wall>> OpenWall(std::shared_ptr<platform::FilteringEngine> engine, TunnelInterface tunnel,
                                             const base::Clock& clock);

// Takes the standing kill switch off the engine through a session of its own; works whether
// the service runs or not. Fails when the session cannot be opened, when the engine refuses
// the change, or when a standing rule is still laid afterwards.
base::Result<> ReleaseHold(platform::FilteringEngine& engine);

}  // namespace windows::svc
