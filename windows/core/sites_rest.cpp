// Website resting, the core's side: after every change, which names Windows must route to the
// local answerer and whether the browsers' own secure lookups must be off, handed to the
// Names hook; and the answerer's three callbacks, each under the core lock. A step that
// fails keeps its mark unchanged, so the next refresh repeats it.

#include <algorithm>

#include "base/address.h"
#include "base/text.h"
#include "engine/core/family.h"
#include "engine/core/sites.h"
#include "windows/core/core.h"

namespace windows::core {

namespace {

constexpr std::string_view NoNamesWords = "Websites cannot rest on this PC, so this plan rests programs only.";
constexpr auto LogEvery = base::seconds(60);
constexpr auto NoticeEvery = base::seconds(600);
constexpr int BrowsersOff = 1, BrowsersBack = 2;

bool under(std::string_view name, std::string_view domain) {
  return name == domain ||
         (name.size() > domain.size() && name.ends_with(domain) && name[name.size() - domain.size() - 1] == '.');
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += '\n';
    out += n;
  }
  return out;
}

}  // namespace

void Core::names() {
  const engine::rules::Set& rules = book_.rules;
  engine::rules::State state = book_.State(now());
  std::vector<std::string> list = engine::core::RestingSites(tables_, rules, state);
  std::vector<std::string> family = engine::core::FamilyNames(tables_, rules, state);
  if (!family.empty()) {
    for (std::string& n : family) {
      if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(std::move(n));
    }
    std::sort(list.begin(), list.end());
  }
  sitesRest_ = static_cast<int>(list.size());
  bool browsersOff = engine::core::HasSites(rules) || engine::core::FamilyOn(rules);

  if (!h_.Names) {
    namesErr_ = browsersOff ? std::string(NoNamesWords) : std::string();
    return;
  }
  namesErr_.clear();
  int wanted = browsersOff ? BrowsersOff : BrowsersBack;
  if (wanted != browsers_) {
    if (auto set = h_.Names->Browsers(browsersOff); !set) {
      namesErr_ = trouble(Trouble::Browsers, set.error());
    } else {
      browsers_ = wanted;
      untroubled(Trouble::Browsers);
    }
  }

  std::string text = joined(list);
  if (text == namesNow_ && siteSeen_) return;
  if (auto rested = h_.Names->Rest(list); !rested) {
    namesErr_ = trouble(Trouble::Rest, rested.error());
    return;
  }
  untroubled(Trouble::Rest);
  namesNow_ = std::move(text);
  siteSeen_.emplace();
}

// The name answerer's callbacks only read the book.
bool Core::NameRests(std::string_view name) {
  Held held(*this, BookUse::Noted);
  base::Time at = now();
  engine::rules::State state = book_.State(at);
  engine::core::Rest rest = engine::core::SiteRests(tables_, book_.rules, name, state);
  if (!rest.rests) rest = engine::core::FamilyRefuses(tables_, book_.rules, name, state);
  if (!rest.rests) return false;

  std::string shown = shownSite(name);
  if (!siteSeen_) siteSeen_.emplace();
  auto& seen = *siteSeen_;
  auto last = seen.find(shown);
  if (last != seen.end() && at - last->second < LogEvery) return true;
  seen[shown] = at;
  log_.push_back(rampart::LogLine{at, "site:" + shown, shown, std::string(name), rest.why});
  auto notice = seen.find(std::string_view());
  if (notice == seen.end() || at - notice->second >= NoticeEvery) {
    seen[std::string()] = at;
    notify(shown + ": " + rest.why);
  }
  return true;
}

std::vector<std::string> Core::Upstream() {
  Held held(*this, BookUse::Noted);
  if (h_.Link->Exists() && prof_) {
    std::vector<std::string> servers;
    for (const std::string& entry : prof_->DNS) {
      if (auto a = base::ParseAddress(entry)) servers.push_back(base::AddrPort{*a, 53}.ToString());
    }
    return servers;
  }
  if (h_.Resolvers) return h_.Resolvers();
  return {};
}

std::string Core::SafeName(std::string_view name) {
  Held held(*this, BookUse::Noted);
  return engine::core::SafeName(book_.rules, name, book_.State(now()));
}

std::string Core::shownSite(std::string_view name) const {
  for (const engine::core::Service& service : tables_.Sites().services) {
    for (const std::string& domain : service.domains) {
      if (under(name, domain)) return service.name;
    }
  }
  if (name.starts_with("www.")) return std::string(name.substr(4));
  return std::string(name);
}

}  // namespace windows::core
