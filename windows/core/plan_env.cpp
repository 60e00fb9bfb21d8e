// The addresses the bring-up and the plan are built from: the server the book chose, the admin
// service, the web relay, and the plan's environment (this PC's own programs and the tunnel).

#include "base/address.h"
#include "windows/core/core.h"

namespace windows::core {

namespace {

constexpr uint16_t ServicePort = 8443;

std::optional<rampart::Prefix> hostPrefix(const base::Address& a) { return rampart::ParsePrefix(a.ToString()); }

}  // namespace

std::string Core::chosen() const { return prof_ ? prof_->Chosen(book_.server) : std::string(); }

std::string Core::service() const {
  if (prof_ && !prof_->DNS.empty()) {
    if (auto a = base::ParseAddress(prof_->DNS.front())) return base::AddrPort{*a, ServicePort}.ToString();
  }
  return std::string(DefaultService);
}

std::string Core::webServer() const {
  if (!prof_ || prof_->WebPort < 1 || prof_->WebPort > 65535) return {};
  auto server = base::ParseAddrPort(chosen());
  if (!server) return {};
  return base::AddrPort{server->address, static_cast<uint16_t>(prof_->WebPort)}.ToString();
}

rampart::PlanEnv Core::env() const {
  rampart::PlanEnv e;
  e.Self = h_.Self;
  e.Svchost = h_.Svchost;
  e.Updaters = h_.Updaters;
  e.UpdaterKinds = h_.UpdaterKinds;
  if (auto server = base::ParseAddrPort(chosen())) {
    e.Server.Address = hostPrefix(server->address);
    e.Server.Port = server->port;
  }
  if (h_.Web && !webServer().empty()) e.WebPort = static_cast<uint16_t>(prof_->WebPort);
  e.LinkUp = h_.Link->Exists();
  if (prof_) {
    for (const std::string& a : prof_->Addresses) {
      if (auto p = rampart::ParsePrefix(a)) e.Addresses.push_back(*p);
    }
  }
  return e;
}

}  // namespace windows::core
