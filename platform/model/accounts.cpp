#include "platform/model/accounts.h"

#include <algorithm>
#include <charconv>

#include "base/json.h"
#include "platform/model/state_file.h"
#include "platform/model/state_lock.h"

namespace platform::model {
namespace {

struct table {
  base::List<Account> accounts;
  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("accounts", &table::accounts)};
  }
};

table freshPc() {
  table t;
  t.accounts.push_back({0, "SYSTEM", "SY", {"BA", "WD", "AU"}});
  t.accounts.push_back({1000, "ann", "S-1-5-21-0-0-0-1000", {"IU", "BU", "WD", "AU"}});
  return t;
}

base::Result<table> load(const std::string& file) {
  auto text = ReadState(file);
  if (!text) {
    if (text.error().IsNotFound()) return freshPc();
    return base::Fail(base::Wrap("accounts", text.error()));
  }
  auto t = base::json::Decode<table>(*text);
  if (!t) return base::Fail(base::Wrap("accounts", t.error()));
  return t;
}

}  // namespace

std::vector<std::string> Account::Holds() const {
  std::vector<std::string> out{sid};
  out.insert(out.end(), groups.begin(), groups.end());
  return out;
}

ModelAccounts::ModelAccounts(StandInPc pc) : pc_(std::move(pc)) {}

std::string ModelAccounts::stateFile() const { return pc_.StatePath("accounts.json"); }

base::Result<std::vector<Account>> ModelAccounts::All() const {
  StateLock lock(stateFile());
  auto t = load(stateFile());
  if (!t) return base::Fail(t.error());
  return std::vector<Account>(t->accounts.begin(), t->accounts.end());
}

base::Result<Account> ModelAccounts::Of(uint32_t uid) const {
  auto all = All();
  if (!all) return base::Fail(all.error());
  for (auto& a : *all) {
    if (a.uid == uid) return a;
  }
  return Account{uid, "user" + std::to_string(uid), "S-1-5-21-0-0-0-" + std::to_string(uid), {"WD", "AU"}};
}

base::Result<uint32_t> ModelAccounts::UidOf(std::string_view sid) const {
  if (sid == "SY" || sid == "BA") return 0u;
  auto all = All();
  if (!all) return base::Fail(all.error());
  for (const auto& a : *all) {
    if (a.sid == sid) return a.uid;
  }
  constexpr std::string_view kLocal = "S-1-5-21-0-0-0-";
  if (sid.starts_with(kLocal)) {
    uint32_t uid = 0;
    std::string_view digits = sid.substr(kLocal.size());
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), uid);
    if (ec == std::errc() && end == digits.data() + digits.size()) return uid;
  }
  return base::Fail(base::NotFound("accounts: no account " + std::string(sid)));
}

base::Result<> ModelAccounts::Set(Account account) {
  if (account.sid.empty()) account.sid = "S-1-5-21-0-0-0-" + std::to_string(account.uid);
  account.groups.Make();
  StateLock lock(stateFile());
  auto t = load(stateFile());
  if (!t) return base::Fail(t.error());
  auto it =
      std::find_if(t->accounts.begin(), t->accounts.end(), [&](const Account& a) { return a.uid == account.uid; });
  if (it != t->accounts.end()) {
    *it = std::move(account);
  } else {
    t->accounts.push_back(std::move(account));
  }
  if (auto w = WriteState(stateFile(), base::json::Encode(*t)); !w)
    return base::Fail(base::Wrap("accounts", w.error()));
  return {};
}

}  // namespace platform::model
