#include "engine/mobile/enrol.h"

#include <tuple>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/stop.h"
#include "base/text.h"
#include "engine/mobile/paths.h"
#include "engine/mobile/tunnel_link.h"

namespace engine::mobile {
namespace {

constexpr std::string_view kInvitePrefix = "corvane://enrol#";
constexpr std::string_view kDefaultService = "10.8.0.1:8443";
constexpr uint64_t kAnswerCap = 64 << 10;

constexpr const char* kNotAnInvite = "This is not a Corvane invite.";
constexpr const char* kExpired = "This invite has expired. Ask the admin for a new one.";
constexpr const char* kKeyDamaged = "The device key is damaged. Start enrolment again.";
constexpr const char* kUnreachable = "Cannot reach the server. Nothing was saved. Try again while the invite is valid.";
constexpr const char* kNotFinished = "The server could not finish enrolment. Try again.";
constexpr const char* kUsed = "This invite was already used. Ask the admin for a new one.";

struct Invite {
  std::string privateKey;
  std::string presharedKey;
  base::List<std::string> addresses;
  std::string serverPublicKey;
  std::string endpoint;
  int64_t expires = 0;
  std::string service;
  int64_t webPort = 0;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("privateKey", &Invite::privateKey), Field("presharedKey", &Invite::presharedKey),
                      Field("addresses", &Invite::addresses),   Field("serverPublicKey", &Invite::serverPublicKey),
                      Field("endpoint", &Invite::endpoint),     Field("expires", &Invite::expires),
                      Field("service", &Invite::service),       Field("webPort", &Invite::webPort)};
  }
};

struct EnrolRequest {
  std::string kind;
  std::string name;
  std::string publicKey;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("kind", &EnrolRequest::kind), Field("name", &EnrolRequest::name),
                      Field("publicKey", &EnrolRequest::publicKey)};
  }
};

struct Refusal {
  std::string Error;

  static constexpr auto JsonFields() { return std::tuple{base::json::Field("Error", &Refusal::Error)}; }
};

struct CheckedInvite {
  Invite invite;
  platform::AddrPort service;
};

// The invite checks, in order; the error is the sentence for the user.
base::Result<CheckedInvite> readInvite(std::string_view link, base::Time now) {
  std::string_view text = base::TrimSpace(link);
  if (!text.starts_with(kInvitePrefix)) return base::Fail(kNotAnInvite);
  text.remove_prefix(kInvitePrefix.size());
  while (text.ends_with('=')) text.remove_suffix(1);
  auto json = base::Base64UrlDecode(text);
  if (!json) return base::Fail(kNotAnInvite);
  auto value = base::json::Parse(*json);
  if (!value || !value->is_object()) return base::Fail(kNotAnInvite);
  CheckedInvite checked;
  Invite& in = checked.invite;
  if (!base::json::FromValue(*value, in) || in.privateKey.empty() || in.endpoint.empty() || in.addresses.empty()) {
    return base::Fail(kNotAnInvite);
  }
  if (in.expires > 0 && now.Unix() >= in.expires) return base::Fail(kExpired);
  auto service = base::ParseAddrPort(in.service.empty() ? kDefaultService : std::string_view(in.service));
  if (!service) return base::Fail(kNotAnInvite);
  checked.service = *service;
  return checked;
}

// The enrolment tunnel's profile: the invite's identity, nothing else.
base::Result<tunnel::Config> temporaryProfile(const Invite& in) {
  tunnel::Config c;
  c.PrivateKey = in.privateKey;
  c.Addresses = in.addresses;
  c.PublicKey = in.serverPublicKey;
  c.PresharedKey = in.presharedKey;
  c.Endpoint = in.endpoint;
  c.WebPort = in.webPort;
  c.MTU = 1280;
  c.Keepalive = 0;
  std::string text = base::json::Encode(c);
  auto parsed = tunnel::ParseConfig(text);
  base::SecureWipe(text);
  if (!parsed) return base::Fail(kNotAnInvite);
  return parsed;
}

// The service's profile with this PC's key in it, or empty when it is no usable profile.
std::string newProfile(std::string_view body, const std::string& deviceKey) {
  auto value = base::json::Parse(body);
  if (!value || !value->is_object()) return "";
  auto server = value->find("serverPublicKey");
  if (server == value->end() || server->is_null()) return "";
  (*value)["privateKey"] = deviceKey;
  std::string text = base::json::Write(*value);
  if (!tunnel::ParseConfig(text)) {
    base::SecureWipe(text);
    return "";
  }
  return text;
}

}  // namespace

std::string CheckInvite(std::string_view link, base::Time now) {
  auto checked = readInvite(link, now);
  if (checked) {
    base::SecureWipe(checked->invite.privateKey);
    base::SecureWipe(checked->invite.presharedKey);
    return "";
  }
  return checked.error().Message();
}

base::Result<std::string> NewDeviceKey() {
  auto key = base::RandomArray<32>();
  if (!key) return base::Fail(key.error());
  std::string text = base::Base64Encode(base::AsView(*key));
  base::SecureWipe(*key);
  return text;
}

base::Duration EnrolTimeLimit(bool webRelay) { return webRelay ? base::seconds(75) : base::seconds(20); }

base::Result<std::unique_ptr<Enrolment>> StartEnrol(std::string_view link, std::string_view deviceKey,
                                                    std::string_view name, std::string_view kind,
                                                    const base::Clock& clock, base::StopToken stop) {
  auto checked = readInvite(link, clock.Now());
  if (!checked) return base::Fail(checked.error());
  auto keyBytes = base::Base64Decode(deviceKey);
  if (!keyBytes) return base::Fail(kKeyDamaged);
  auto key = base::ToBytes<32>(*keyBytes);
  base::SecureWipe(*keyBytes);
  if (!key) return base::Fail(kKeyDamaged);
  EnrolRequest request{std::string(kind), std::string(name),
                       base::Base64Encode(base::AsView(base::X25519PublicFromPrivate(*key)))};
  base::SecureWipe(*key);

  auto config = temporaryProfile(checked->invite);
  base::SecureWipe(checked->invite.privateKey);
  base::SecureWipe(checked->invite.presharedKey);
  if (!config) return base::Fail(config.error());
  auto up = tunnel::Tunnel::Up(*config, {&clock, nullptr, nullptr});
  base::SecureWipe(config->PrivateKey);
  base::SecureWipe(config->PresharedKey);
  if (!up) return base::Fail(kUnreachable);

  std::unique_ptr<Enrolment> e(new Enrolment());
  e->tunnel_ = std::move(*up);
  e->link_ = ServiceLink(e->tunnel_->Dialer(), checked->service, EnrolTimeLimit(checked->invite.webPort > 0), clock);
  e->link_.stop = stop;

  platform::http::Request post = e->link_.NewRequest();
  post.method = "POST";
  post.url = e->link_.base + std::string(paths::kEnrol);
  post.body = base::json::Encode(request);
  post.contentType = "application/json";
  post.bodyCap = kAnswerCap;
  base::Result<platform::http::Response> answer = base::Fail("stopped");
  {
    base::OnStop closeOnStop(stop, [&tunnel = *e->tunnel_] { tunnel.Close(); });
    answer = e->link_.client->Do(post);
  }
  if (!answer || stop.StopRequested()) {
    e->Close();
    return base::Fail(kUnreachable);
  }
  if (answer->status == 200) {
    e->profile_ = newProfile(answer->body, std::string(deviceKey));
    base::SecureWipe(answer->body);
    if (e->profile_.empty()) {
      e->Close();
      return base::Fail(kNotFinished);
    }
    return e;
  }
  e->Close();
  if (answer->status == 410) return base::Fail(kUsed);
  auto refusal = base::json::Decode<Refusal>(answer->body);
  if (refusal && !refusal->Error.empty()) return base::Fail(refusal->Error);
  return base::Fail(kNotFinished);
}

Enrolment::~Enrolment() {
  Close();
  base::SecureWipe(profile_);
}

void Enrolment::Confirm() {
  if (tunnel_) {
    platform::http::Request done = link_.NewRequest();
    done.method = "POST";
    done.url = link_.base + std::string(paths::kEnrolDone);
    done.body = "{}";
    done.contentType = "application/json";
    done.bodyCap = 4096;
    (void)link_.client->Do(done);
  }
  Close();
}

void Enrolment::Close() {
  if (!tunnel_) return;
  tunnel_->Close();
  link_.client.reset();
  tunnel_.reset();
}

}  // namespace engine::mobile
