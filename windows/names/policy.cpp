// Rest: start the answerer on the first loopback address that is free, then one PowerShell
// command that replaces this program's policy-table rules. Browsers: write each policy value
// that is missing and mark it; taking back deletes only marked values still holding our data.

#include "windows/names/policy.h"

#include <algorithm>
#include <optional>

#include "base/address.h"
#include "base/text.h"
#include "engine/rules/set.h"
#include "platform/winpath.h"
#include "windows/clean/system.h"

namespace windows::names {

namespace {

using platform::Hive;

constexpr auto PowerShellLimit = base::seconds(40);
constexpr std::string_view PortWords = "another program on this PC is using the port that name lookups need (";

const std::vector<std::string_view>& answererAddresses() {
  static const std::vector<std::string_view> at{"127.0.0.1", "127.0.0.53", "127.53.53.53"};
  return at;
}

std::string withPort(std::string_view host, uint16_t port) {
  std::string p = std::to_string(port);
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + p;
  return std::string(host) + ":" + p;
}

std::string markerName(const PolicyValue& p) { return std::string(p.key) + "\\" + std::string(p.name); }

// Removes every rule of this program, stopping at the first error.
constexpr std::string_view RemoveRules =
    "$ErrorActionPreference = 'Stop'; "
    "Get-DnsClientNrptRule | Where-Object { $_.Comment -eq 'Corvane' } | "
    "ForEach-Object { Remove-DnsClientNrptRule -Name $_.Name -Force }; ";
constexpr std::string_view ClearCache = "Clear-DnsClientCache";

bool linkLocal(const base::Address& a) {
  auto b = a.Bytes();
  if (a.IsV4()) return b[0] == 169 && b[1] == 254;
  return b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
}

}  // namespace

const std::vector<PolicyValue>& BrowserPolicies() {
  static const std::vector<PolicyValue> values{
      {"SOFTWARE\\Policies\\Google\\Chrome", "DnsOverHttpsMode", "off", 0},
      {"SOFTWARE\\Policies\\Microsoft\\Edge", "DnsOverHttpsMode", "off", 0},
      {"SOFTWARE\\Policies\\BraveSoftware\\Brave", "DnsOverHttpsMode", "off", 0},
      {"SOFTWARE\\Policies\\Vivaldi", "DnsOverHttpsMode", "off", 0},
      {"SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS", "Enabled", "", 0},
      {"SOFTWARE\\Policies\\Mozilla\\Firefox\\DNSOverHTTPS", "Locked", "", 1},
  };
  return values;
}

Same same(const PolicyValue& policy, const platform::Registry& registry) {
  if (!policy.text.empty()) {
    auto text = registry.GetText(Hive::LocalMachine, policy.key, policy.name);
    if (!text) return text.error().IsNotFound() ? Same{} : Same{true, false};
    return {true, *text == policy.text};
  }
  auto number = registry.GetNumber(Hive::LocalMachine, policy.key, policy.name);
  if (!number) return number.error().IsNotFound() ? Same{} : Same{true, false};
  return {true, *number == policy.number};
}

std::string RulesCommand(const std::vector<std::string>& names, std::string_view server) {
  std::string cmd(RemoveRules);
  for (size_t from = 0; from < names.size(); from += NamesPerRule) {
    std::string spaces;
    for (size_t i = from; i < names.size() && i < from + NamesPerRule; i++) {
      // Only valid site names reach the command: they hold no quote or other PowerShell syntax.
      if (!engine::rules::ValidSite(names[i])) continue;
      if (!spaces.empty()) spaces += ", ";
      spaces += "'" + names[i] + "', '." + names[i] + "'";
    }
    if (spaces.empty()) continue;
    cmd += "Add-DnsClientNrptRule -Namespace @(" + spaces + ") -NameServers '" + std::string(server) + "' -Comment '" +
           std::string(RuleComment) + "'; ";
  }
  cmd += ClearCache;
  return cmd;
}

base::Result<> RunPowerShell(platform::Programs& programs, std::string_view systemRoot, std::string_view script) {
  std::string exe = clean::PowerShellIn(platform::winpath::Join(systemRoot, "System32"));
  platform::RunOutput out = programs.Run(exe, clean::PowerShellArgs(script), PowerShellLimit, false);
  if (!out.error) return {};
  return base::Fail(clean::RunError(out));
}

std::vector<std::string> Resolvers(const platform::Adapters& adapters) {
  uint32_t size = 15000;
  std::optional<platform::AdapterList> list;
  for (int tries = 0; tries < 3; tries++) {
    auto got = adapters.List(size);
    if (!got) return {};
    if (got->fits) {
      list = std::move(*got);
      break;
    }
    size = got->needed;
  }
  if (!list) return {};
  std::vector<std::string> out;
  for (const platform::AdapterInfo& a : list->adapters) {
    if (!a.up || a.loopback) continue;
    for (const base::Address& server : a.nameServers) {
      if (!server.Valid() || linkLocal(server)) continue;
      std::string text = base::AddrPort{server, 53}.ToString();
      if (Loopback(text) || std::find(out.begin(), out.end(), text) != out.end()) continue;
      out.push_back(std::move(text));
    }
  }
  return out;
}

Names::Names(std::shared_ptr<Answerer> answerer, platform::Registry& registry, platform::Programs& programs,
             std::string systemRoot)
    : answerer_(std::move(answerer)), registry_(registry), programs_(programs), systemRoot_(std::move(systemRoot)) {}

base::Result<> Names::Rest(const std::vector<std::string>& sites) {
  // The rules changed: nothing the servers said before is handed out again.
  answerer_->Flush();
  if (sites.empty()) {
    auto done = RunPowerShell(programs_, systemRoot_, std::string(RemoveRules) + std::string(ClearCache));
    answerer_->Stop();
    at_.clear();
    return done;
  }
  if (at_.empty()) {
    base::Error last("no address");
    for (std::string_view host : answererAddresses()) {
      if (auto started = answerer_->Start(withPort(host, port_))) {
        at_ = std::string(host);
        break;
      } else {
        last = started.error();
      }
    }
    if (at_.empty()) return base::Fail(std::string(PortWords) + last.What() + ")");
  }
  return RunPowerShell(programs_, systemRoot_, RulesCommand(sites, at_));
}

base::Result<> Names::Browsers(bool off) {
  if (!off) {
    browsersBack();
    return {};
  }
  return browsersOff();
}

// A value that exists already, whatever its data, belongs to someone else and gets no mark.
base::Result<> Names::browsersOff() {
  std::optional<base::Error> first;
  for (const PolicyValue& p : BrowserPolicies()) {
    if (same(p, registry_).exists) continue;
    auto wrote = p.text.empty() ? registry_.SetNumber(Hive::LocalMachine, p.key, p.name, p.number)
                                : registry_.SetText(Hive::LocalMachine, p.key, p.name, p.text);
    if (wrote) wrote = registry_.SetNumber(Hive::LocalMachine, MarkerKey, markerName(p), 1);
    if (!wrote && !first) first = wrote.error();
  }
  if (first) return base::Fail(*first);
  return {};
}

void Names::browsersBack() {
  for (const PolicyValue& p : BrowserPolicies()) {
    if (!registry_.GetNumber(Hive::LocalMachine, MarkerKey, markerName(p))) continue;
    if (Same s = same(p, registry_); s.exists && s.equal)
      (void)registry_.DeleteValue(Hive::LocalMachine, p.key, p.name);
    (void)registry_.DeleteValue(Hive::LocalMachine, MarkerKey, markerName(p));
  }
}

std::vector<std::string> RecentResolvers::operator()() {
  std::lock_guard lk(mu_);
  base::Time now = clock_->Now();
  base::Duration since = now - at_;
  if (!read_ || since >= ReadEvery || since < base::Duration::zero()) {
    servers_ = Resolvers(adapters_);
    at_ = now;
    read_ = true;
  }
  return servers_;
}

}  // namespace windows::names
