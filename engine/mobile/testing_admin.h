#pragma once

// Test helper: the admin service's side of the fleet link, staged on a Service. "/enrol" lets
// the new device's key into the tunnel and hands out its profile; "/report" announces the
// version of the admin's rules, which "/profile" hands out signed with the admin's Ed25519 key;
// the invite carries that key's public half. Used by the core's test and by the stand-in
// admin service that the fleet's end-to-end test runs behind a real WireGuard peer.

#include <functional>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "engine/mobile/testing_service.h"

namespace engine::mobile::testing {

class AdminStandIn {
 public:
  struct Options {
    // The profile handed out at enrolment (a JSON object; the PC adds its own private key).
    std::string profile;
    // Lets a device's public key (standard base64) into the tunnel at the profile's first address.
    std::function<void(const std::string& publicKey, const std::string& address)> allow;
    // The admin's rules as they stand at each request: a fleet profile ({"version":N,...}).
    std::function<std::string()> rules;
    // Told every request as it comes, before it is answered (none: nothing told).
    std::function<void(const std::string& request)> heard;
  };

  AdminStandIn(Service& service, Options o) : o_(std::move(o)), admin_(base::Ed25519Generate().value()) {
    auto profile = base::json::Parse(o_.profile).value();
    std::string address = profile["addresses"][0].get<std::string>();
    on(service, "/enrol", [this, address](Connection& c, const std::string& request) {
      auto body = base::json::Parse(request.substr(request.find("\r\n\r\n") + 4));
      if (!body || !body->contains("publicKey")) {
        c.Send(Reply(400, R"({"Error":"The enrolment could not be read."})"));
        return;
      }
      o_.allow((*body)["publicKey"].get<std::string>(), address);
      c.Send(Reply(200, o_.profile));
    });
    on(service, "/enrol/done", [](Connection& c, const std::string&) { c.Send(Reply(200, "")); });
    on(service, "/report", [this](Connection& c, const std::string&) {
      c.Send(Reply(200, base::json::Write(base::json::Value{{"profile", version(o_.rules())}})));
    });
    on(service, "/usage", [](Connection& c, const std::string&) { c.Send(Reply(404, "")); });
    on(service, "/profile", [this](Connection& c, const std::string&) {
      std::string rules = o_.rules();
      std::string signature = base::Base64Encode(base::AsView(base::Ed25519Sign(admin_.privateKey, rules).value()));
      c.Send(Reply(200, base::json::Write(base::json::Value{{"Profile", rules}, {"Signature", signature}})));
    });
  }

  // The admin's public key in standard base64, as the PC keeps it.
  std::string PublicKey() const { return base::Base64Encode(base::AsView(admin_.publicKey)); }

  // The invite link for an invite record, with the admin's key after the "." (URL-safe base64
  // without padding, as the admin hands it out).
  std::string Invite(const base::json::Value& invite) const {
    std::string pin = base::Base64UrlEncode(std::string(base::AsView(admin_.publicKey)));
    while (!pin.empty() && pin.back() == '=') pin.pop_back();
    return "corvane://enrol#" + base::Base64UrlEncode(base::json::Write(invite)) + "." + pin;
  }

 private:
  static int64_t version(const std::string& rules) {
    auto doc = base::json::Parse(rules);
    if (!doc || !doc->is_object() || !(*doc)["version"].is_number_integer()) return 0;
    return (*doc)["version"].get<int64_t>();
  }

  void on(Service& service, const std::string& target, Service::Route route) {
    service.On(target, [this, route = std::move(route)](Connection& c, const std::string& request) {
      if (o_.heard) o_.heard(request);
      route(c, request);
    });
  }

  Options o_;
  base::Ed25519KeyPair admin_;
};

}  // namespace engine::mobile::testing
