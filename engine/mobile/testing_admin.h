#pragma once

// Test helper: the admin service's side of the fleet link, staged on a Service. "/enrol" lets
// the new device's key into the tunnel and hands out its profile; "/report" announces the
// version of the admin's rules, which "/profile" hands out signed with the admin's Ed25519 key;
// the invite carries that key's public half. "/rotate" offers a new preshared key, which the
// tunnel takes at "/rotate/done". Used by the core's test and by the stand-in
// admin service that the fleet's end-to-end test runs behind a real WireGuard peer.

#include <functional>
#include <mutex>
#include <string>
#include <utility>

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
    // Lets a device's public key into the tunnel at the profile's first address, with a
    // preshared key (empty: none); keys in standard base64.
    std::function<void(const std::string& publicKey, const std::string& address, const std::string& presharedKey)>
        allow;
    // The admin's rules as they stand at each request: a fleet profile ({"version":N,...}).
    std::function<std::string()> rules;
    // Told every request as it comes, before it is answered (none: nothing told).
    std::function<void(const std::string& request)> heard;
  };

  // The routes it stages on the service answer through this object: once it is gone, no
  // request may reach the service.
  AdminStandIn(Service& service, Options o) : o_(std::move(o)), admin_(base::Ed25519Generate().value()) {
    auto profile = base::json::Parse(o_.profile).value();
    address_ = profile["addresses"][0].get<std::string>();
    if (profile.contains("presharedKey")) preshared_ = profile["presharedKey"].get<std::string>();
    on(service, "/enrol", [this](Connection& c, const std::string& request) {
      auto body = base::json::Parse(request.substr(request.find("\r\n\r\n") + 4));
      if (!body || !body->contains("publicKey")) {
        c.Send(Reply(400, R"({"Error":"The enrolment could not be read."})"));
        return;
      }
      std::lock_guard lock(mu_);
      device_ = (*body)["publicKey"].get<std::string>();
      o_.allow(device_, address_, preshared_);
      c.Send(Reply(200, o_.profile));
    });
    on(service, "/rotate", [this](Connection& c, const std::string&) {
      std::lock_guard lock(mu_);
      next_ = base::Base64Encode(base::RandomBytes(32).value());
      c.Send(Reply(200, base::json::Write(base::json::Value{{"presharedKey", next_}})));
    });
    on(service, "/rotate/done", [this](Connection& c, const std::string&) {
      std::lock_guard lock(mu_);
      if (next_.empty() || device_.empty()) {
        c.Send(Reply(409, ""));
        return;
      }
      preshared_ = std::exchange(next_, "");
      o_.allow(device_, address_, preshared_);
      c.Send(Reply(200, ""));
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
  std::string address_;
  std::mutex mu_;
  std::string device_, preshared_, next_;  // the enrolled device's key, its preshared key, one offered
};

}  // namespace engine::mobile::testing
