#include "engine/core/tables.h"

#include <map>

#include "base/json.h"
#include "embedded/family_json.h"
#include "embedded/sites_json.h"

namespace engine::core {
namespace {

// The family list as carried; its note and version are not read.
struct FamilyList {
  base::List<std::string> adult;
  base::List<std::string> gambling;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("adult", &FamilyList::adult), Field("gambling", &FamilyList::gambling)};
  }
};

}  // namespace

struct Tables::Data {
  Names adult;
  Names betting;
  SiteList sites;
  std::map<std::string, size_t, std::less<>> byId;  // index into sites.services
};

Tables::Tables() : data_(std::make_shared<const Data>()) {}

base::Result<Tables> Tables::Load(std::string_view familyText, std::string_view sitesText) {
  auto family = base::json::Decode<FamilyList>(familyText);
  if (!family) return base::Fail(base::Wrap("family.json", family.error()));
  auto sites = base::json::Decode<SiteList>(sitesText);
  if (!sites) return base::Fail(base::Wrap("sites.json", sites.error()));

  auto data = std::make_shared<Data>();
  data->adult = Names(family->adult.begin(), family->adult.end());
  data->betting = Names(family->gambling.begin(), family->gambling.end());
  data->sites = std::move(*sites);
  for (size_t i = 0; i < data->sites.services.size(); ++i) data->byId.emplace(data->sites.services[i].id, i);
  return Tables(std::move(data));
}

const Names& Tables::Adult() const { return data_->adult; }
const Names& Tables::Betting() const { return data_->betting; }
const SiteList& Tables::Sites() const { return data_->sites; }

const Service* Tables::Find(std::string_view id) const {
  auto it = data_->byId.find(id);
  return it == data_->byId.end() ? nullptr : &data_->sites.services[it->second];
}

namespace {

// Built once, on first use, and read-only from then on.
const base::Result<Tables>& carried() {
  static const base::Result<Tables> tables = Tables::Load(embedded::family_json(), embedded::sites_json());
  return tables;
}

}  // namespace

base::Result<Tables> Load() { return carried(); }

bool IsService(std::string_view id) {
  const auto& tables = carried();
  return tables && tables->IsService(id);
}

}  // namespace engine::core
