#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fields.h"
#include "base/time.h"

namespace engine::rules {

struct State;

// Permissions of a group or a single program. An unset field differs from false: it
// defers to the group, then to `newAppAllowed`.
struct Policy {
  std::optional<bool> wifi;
  std::optional<bool> mobile;
  std::optional<bool> roaming;
  std::string route;  // "direct" or "vpn"; anything but "direct" counts as "vpn"; empty is unset
  std::optional<bool> onlyInUse;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("wifi", &Policy::wifi, Omit::Empty), Field("mobile", &Policy::mobile, Omit::Empty),
                      Field("roaming", &Policy::roaming, Omit::Empty), Field("route", &Policy::route, Omit::Empty),
                      Field("onlyInUse", &Policy::onlyInUse, Omit::Empty)};
  }
  bool operator==(const Policy&) const = default;
};

// A program's group and its own overrides, written at the same level.
struct App : Policy {
  std::string group;

  static App In(std::string group, Policy own = {}) {
    App a;
    static_cast<Policy&>(a) = std::move(own);
    a.group = std::move(group);
    return a;
  }

  static constexpr auto JsonFields() {
    return std::tuple_cat(std::tuple{base::json::Field("group", &App::group)}, base::json::Embed<Policy>());
  }
  bool operator==(const App&) const = default;
};

struct AtSea {
  base::List<std::string> allowGroups;
  base::List<std::string> allowApps;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("allowGroups", &AtSea::allowGroups), Field("allowApps", &AtSea::allowApps)};
  }
  bool operator==(const AtSea&) const = default;
};

// One weekly time: minutes of the day, and the days (1 Monday .. 7 Sunday) on which it starts.
// A `to` below `from` runs past midnight into the next day.
struct QuietWindow {
  int from = 0;
  int to = 0;
  base::List<int> days;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("from", &QuietWindow::from), Field("to", &QuietWindow::to),
                      Field("days", &QuietWindow::days)};
  }
  bool operator==(const QuietWindow&) const = default;
};

// A time plan; the same record serves quiet hours and study time.
struct Quiet {
  bool on = false;
  base::List<QuietWindow> windows;
  bool all = false;
  base::List<std::string> groups;
  base::List<std::string> apps;
  base::List<std::string> keep;
  int limitMin = 0;
  bool extra = false;
  bool self = false;
  std::string name;
  std::string why;
  base::List<std::string> sites;
  base::List<std::string> sitesKeep;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("on", &Quiet::on),
                      Field("windows", &Quiet::windows),
                      Field("all", &Quiet::all, Omit::Empty),
                      Field("groups", &Quiet::groups),
                      Field("apps", &Quiet::apps),
                      Field("keep", &Quiet::keep, Omit::Empty),
                      Field("limitMin", &Quiet::limitMin, Omit::Empty),
                      Field("extra", &Quiet::extra, Omit::Empty),
                      Field("self", &Quiet::self, Omit::Empty),
                      Field("name", &Quiet::name, Omit::Empty),
                      Field("why", &Quiet::why, Omit::Empty),
                      Field("sites", &Quiet::sites, Omit::Empty),
                      Field("sitesKeep", &Quiet::sitesKeep, Omit::Empty)};
  }
  bool operator==(const Quiet&) const = default;
};

struct Family {
  bool adult = false;
  bool gambling = false;
  bool safeSearch = false;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("adult", &Family::adult, Omit::Empty), Field("gambling", &Family::gambling, Omit::Empty),
                      Field("safeSearch", &Family::safeSearch, Omit::Empty)};
  }
  bool operator==(const Family&) const = default;
};

// Which verdict wins when several rules speak is Set::Decide's order, not the enum's.
enum Verdict : int { Blocked = 0, AllowedDirect = 1, AllowedVPN = 2 };

struct Decision {
  Verdict verdict = Blocked;
  std::string why;
  bool operator==(const Decision&) const = default;
};
// As {allowed through the VPN, "Allowed through the VPN."}, for a failing comparison.
std::ostream& operator<<(std::ostream& out, const Decision& d);

// Tells whether an id names a service of the built-in site list. The list itself lives above
// this package (engine::core::IsService), so every check of a rule set takes it from the caller:
// there is no default that would quietly refuse every service id.
using ServiceIds = std::function<bool(std::string_view id)>;

// The rule set: which programs may go online, how, and when they rest.
struct Set {
  int version = 0;
  base::Map<Policy> groups;
  base::Map<App> apps;
  bool newAppAllowed = false;
  AtSea atSea;
  std::optional<Quiet> quiet;
  std::optional<Quiet> study;
  std::optional<Family> family;

  static constexpr auto JsonFields() {
    using base::json::Field;
    using base::json::Omit;
    return std::tuple{Field("version", &Set::version),
                      Field("groups", &Set::groups),
                      Field("apps", &Set::apps),
                      Field("newAppAllowed", &Set::newAppAllowed),
                      Field("atSea", &Set::atSea),
                      Field("quiet", &Set::quiet, Omit::Empty),
                      Field("study", &Set::study, Omit::Empty),
                      Field("family", &Set::family, Omit::Empty)};
  }
  bool operator==(const Set&) const = default;

  // The first problem found, as a sentence fragment for the user, or nothing.
  // `isService` tells which plan sites are services of the built-in list.
  base::Result<> Validate(const ServiceIds& isService) const;
  // Gives an older rule set the newer groups, with the policy of `other`.
  void FillGroups();
  // Whether the program may connect now, and why. The first rule that speaks decides, in this
  // order: an unidentified program is blocked; a pause allows; a program outside the "only" list
  // is blocked; a short allowance allows; then At sea, a new program, an unknown network, the
  // network's permission, a reason the state gives, resting and "only in use" each block;
  // anything else is allowed. Allowed is AllowedVPN when the VPN is on and the route (the
  // program's own, else its group's) is not "direct", else AllowedDirect.
  Decision Decide(std::string_view id, const State& state) const;
  // Why the program rests now under quiet hours or study time, or empty.
  std::string resting(std::string_view id, std::string_view group, const State& state) const;
};

// Decodes and validates a rule set.
base::Result<Set> Parse(std::string_view json, const ServiceIds& isService);

// Site name syntax: 4 to 253 bytes, at least one dot, labels of 1 to 63 bytes of a-z, 0-9 and
// "-", none beginning or ending with "-".
bool ValidSite(std::string_view name);

// The end of the plan's window that covers t (in t's own zone), or the zero time when the
// plan is absent, switched off, or no window covers t.
base::Time Until(const std::optional<Quiet>& plan, base::Time t);
// The plan's own name without surrounding blanks, or the default.
std::string Title(const std::optional<Quiet>& plan, std::string_view fallback);
// Whether the plan covers the program at all (whatever the time).
bool Covers(const std::optional<Quiet>& plan, std::string_view id, std::string_view group);

}  // namespace engine::rules
