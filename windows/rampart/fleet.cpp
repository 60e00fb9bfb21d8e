#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "engine/rules/groups.h"
#include "windows/rampart/book.h"

namespace windows::rampart {
namespace {

namespace rules = engine::rules;

struct Exception {
  base::List<std::string> allow;
  base::List<std::string> block;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("allow", &Exception::allow), Field("block", &Exception::block)};
  }
};

// The fleet admin's profile: a rule set and per-device exceptions.
struct ProfileDoc {
  int64_t version = 0;
  base::json::Raw rules;
  base::Map<Exception> exceptions;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("version", &ProfileDoc::version), Field("rules", &ProfileDoc::rules),
                      Field("exceptions", &ProfileDoc::exceptions)};
  }
};

void setNetworks(rules::Policy& p, bool allow) { p.wifi = p.mobile = p.roaming = allow; }

base::Result<rules::Set> readProfileRules(const ProfileDoc& doc, const rules::ServiceIds& isService) {
  if (doc.version <= 0 || doc.rules.text.empty() || doc.rules.text == "null") return base::Fail("no rules");
  return rules::Parse(doc.rules.text, isService);
}

}  // namespace

base::Result<int64_t> Book::Follow(std::string_view profile, std::string_view device,
                                   const rules::ServiceIds& isService) {
  auto doc = base::json::Decode<ProfileDoc>(profile);
  if (!doc) return base::Fail(std::string(UnreadableRules));
  auto theirs = readProfileRules(*doc, isService);
  if (!theirs) return base::Fail(std::string(UnreadableRules));

  for (auto g : rules::GroupIDs) {
    auto it = theirs->groups.find(g);
    if (it != theirs->groups.end()) rules.groups[std::string(g)] = it->second;
  }
  rules.newAppAllowed = theirs->newAppAllowed;
  rules.atSea.allowGroups = theirs->atSea.allowGroups;
  base::List<std::string> seaApps;
  if (theirs->atSea.allowApps.Made()) seaApps.Make();
  for (const auto& id : theirs->atSea.allowApps) {
    if (programs.contains(id)) seaApps.push_back(id);
  }
  rules.atSea.allowApps = std::move(seaApps);

  for (auto& [id, app] : rules.apps) {
    auto admin = theirs->apps.find(id);
    if (admin != theirs->apps.end() && rules.groups.contains(admin->second.group)) {
      app = admin->second;
    } else {
      rules::App own;
      own.group = app.group;
      app = std::move(own);
    }
  }

  auto exception = doc->exceptions.find(base::AsciiLower(base::TrimSpace(device)));
  if (exception != doc->exceptions.end()) {
    for (const auto& id : exception->second.allow) {
      admit(id);
      if (auto app = rules.apps.find(id); app != rules.apps.end()) setNetworks(app->second, true);
    }
    for (const auto& id : exception->second.block) {
      if (auto app = rules.apps.find(id); app != rules.apps.end()) setNetworks(app->second, false);
    }
  }
  fleetProfile = doc->version;
  return doc->version;
}

base::Result<Book> FollowOnCopy(const Book& book, std::string_view profile, std::string_view device,
                                const rules::ServiceIds& isService) {
  auto copy = ParseBook(book.JSON(), isService);
  if (!copy) return base::Fail(std::string(UnreadableRules));
  copy->quietOff = book.quietOff;
  copy->studyOff = book.studyOff;
  copy->systemVolume = book.systemVolume;
  if (auto r = copy->Follow(profile, device, isService); !r) return base::Fail(r.error());
  return copy;
}

}  // namespace windows::rampart
