#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fields.h"

namespace engine::core {

// Site names in the name form (see names.h), searchable by any text.
using Names = std::set<std::string, std::less<>>;

// A heading of the built-in site list.
struct SiteGroup {
  std::string id;
  std::string name;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("id", &SiteGroup::id), Field("name", &SiteGroup::name)};
  }
};

// A well-known service and the site names it is reached under.
struct Service {
  std::string id;
  std::string name;
  std::string group;
  bool rest = false;  // picked by default when a study-time plan is first set up
  base::List<std::string> domains;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("id", &Service::id), Field("name", &Service::name), Field("group", &Service::group),
                      Field("rest", &Service::rest), Field("domains", &Service::domains)};
  }
};

// The built-in list of services whose websites can rest; also sent whole to the page.
struct SiteList {
  int version = 0;
  base::List<SiteGroup> groups;
  base::List<Service> services;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("version", &SiteList::version), Field("groups", &SiteList::groups),
                      Field("services", &SiteList::services)};
  }
};

// The two lists the program carries, decoded once and never changed afterwards. Copies are
// cheap and share the same read-only data, so any thread may read them.
class Tables {
 public:
  // Empty tables: nothing is listed and there are no services.
  Tables();

  // Decodes the family list and the site list from their texts; an error names the list
  // ("family.json: ..." or "sites.json: ...").
  static base::Result<Tables> Load(std::string_view familyText, std::string_view sitesText);

  const Names& Adult() const;
  const Names& Betting() const;
  const SiteList& Sites() const;
  // The service with this id, or null.
  const Service* Find(std::string_view id) const;
  bool IsService(std::string_view id) const { return Find(id) != nullptr; }

 private:
  struct Data;
  explicit Tables(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;
};

// The tables from the lists compiled into the program, decoded on first use. Start-up calls
// it and stops with its error when a carried list cannot be decoded.
base::Result<Tables> Load();

// Whether the id names a service of the carried site list; the `rules::ServiceIds` to pass to
// `Set::Validate` and `rules::Parse`.
bool IsService(std::string_view id);

}  // namespace engine::core
