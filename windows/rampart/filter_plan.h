#pragma once

#include <string_view>
#include <vector>

#include "base/time.h"
#include "windows/rampart/book.h"
#include "windows/rampart/filter.h"
#include "windows/rampart/plan_env.h"

namespace windows::rampart {

// The whole ordered list of filters for the book at now: the ordinary set (p:), then, while the
// VPN is on with a usable server, the kill switch (k:) and its standing copy (h:).
std::vector<Filter> Plan(const Book& book, base::Time now, const PlanEnv& env);

// The standing set without what names the server or the tunnel: the base permits, the local
// networks when the book lets them through, and the stop. Laid while the VPN is on but its
// profile cannot be read, so that a standing kill switch laid by an earlier run stays closed.
std::vector<Filter> StandingWithoutServer(const Book& book, const PlanEnv& env);

// The three sets of the plan, told apart by the first letter of their keys.
enum class FilterSet { Ordinary, Kill, Hold };

// A filter of the set, keyed by the set's letter and the ending (":stop" gives "k:stop"), with
// Kill or Hold set as the set wants.
Filter inSet(FilterSet set, std::string_view ending);

// A permit of the set with its weight, for one program or (app empty) any.
Filter permit(FilterSet set, std::string_view ending, int weight, std::string_view app = {});

// The five base permits of the set. DHCP is let through for the service host alone when its
// path is known, since Windows' DHCP client runs there; otherwise for any program.
std::vector<Filter> always(FilterSet set, std::string_view svchost);

}  // namespace windows::rampart
