// The report to the admin service and what comes back from it: the admin's signed answers to
// unblock requests, the month's data plan and, on a managed PC, the admin's signed rules. Also
// the data plan's speed order and asking the admin to unblock a program. Every request lets
// the core lock go, so each step after one checks that the profile is still held.

#include <algorithm>

#include "base/json.h"
#include "engine/plan/view.h"
#include "windows/core/core.h"

namespace windows::core {

namespace {

// The report's keys, written in sorted order.
struct Report {
  bool AtSea = false;
  base::List<std::string> NewApps;  // null when there are none
  bool Personal = false;
  int64_t Profile = 0;
  bool Protection = false;
  std::string Time;
  std::string Version;
  bool VPN = false;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("atSea", &Report::AtSea),           Field("newApps", &Report::NewApps),
                      Field("personal", &Report::Personal),     Field("profile", &Report::Profile),
                      Field("protection", &Report::Protection), Field("time", &Report::Time),
                      Field("version", &Report::Version),       Field("vpn", &Report::VPN)};
  }
};

// What a member device reports.
struct MemberReport {
  std::string Time;
  std::string Version;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("time", &MemberReport::Time), Field("version", &MemberReport::Version)};
  }
};

struct SignedAnswer {
  std::string Answer;
  std::string Signature;
  std::string Label;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("answer", &SignedAnswer::Answer), Field("signature", &SignedAnswer::Signature),
                      Field("label", &SignedAnswer::Label)};
  }
};

struct ReportAnswer {
  int64_t Profile = 0;
  std::string Key;
  base::List<SignedAnswer> Answers;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("profile", &ReportAnswer::Profile), Field("key", &ReportAnswer::Key),
                      Field("answers", &ReportAnswer::Answers)};
  }
};

struct RulesAnswer {
  std::string Profile;
  std::string Signature;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("Profile", &RulesAnswer::Profile), Field("Signature", &RulesAnswer::Signature)};
  }
};

struct OrderBody {
  std::string Order;

  static constexpr auto JsonFields() { return std::tuple{base::json::Field("order", &OrderBody::Order)}; }
};

struct UnblockBody {
  std::string App;
  std::string Label;

  static constexpr auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("App", &UnblockBody::App), Field("Label", &UnblockBody::Label)};
  }
};

struct Refusal {
  std::string Error;

  static constexpr auto JsonFields() { return std::tuple{base::json::Field("Error", &Refusal::Error)}; }
};

int rank(std::string_view order) {
  if (order == "slow") return 1;
  if (order == "half") return 2;
  if (order == "full") return 3;
  return 0;
}

}  // namespace

bool SyncFailed(std::string_view words) {
  return words == CannotReach || words == AddFirst || words == RemovedByAdmin || words == RulesUnsigned ||
         words == RulesNotNewer || words == rampart::UnreadableRules || words == NoAdminKey;
}

std::string Core::sync(bool once) {
  if (!prof_) return std::string(AddFirst);
  base::Time at = now();
  bool member = prof_->Member;
  std::vector<std::string> sent(book_.fleetNew.begin(), book_.fleetNew.end());
  std::string body;
  if (member) {
    body = base::json::Encode(MemberReport{base::FormatRfc3339Utc(at), h_.Version});
  } else {
    Report report{book_.atSea, {},         false, book_.fleetProfile, wallErr_.empty(), base::FormatRfc3339Utc(at),
                  h_.Version,  book_.vpnOn};
    if (!sent.empty()) report.NewApps = base::List<std::string>(sent);
    body = base::json::Encode(report);
  }
  auto reported = ask("POST", "/report", body, once);
  if (!reported) return std::string(Stopping);
  if (!prof_) return std::string(AddFirst);
  if (!reported->OK) return std::string(reported->Code == 403 ? RemovedByAdmin : CannotReach);
  ReportAnswer answer = base::json::Decode<ReportAnswer>(reported->Body).value_or(ReportAnswer{});

  auto usage = ask("GET", "/usage", "", once);
  if (!usage) return std::string(Stopping);
  if (!prof_) return std::string(AddFirst);
  if (usage->OK && engine::plan::Read(usage->Body).Known) book_.dataPlan = usage->Body;

  book_.fleetSync = at;
  if (prof_->Member) {
    changed();
    return {};
  }
  // Programs met while the report was under way were not in it: they go with the next one.
  std::erase_if(book_.fleetNew,
                [&](const std::string& id) { return std::find(sent.begin(), sent.end(), id) != sent.end(); });
  if (prof_->Admin && book_.fleetPin.empty() && answer.Key.size() == FleetPinLength) book_.fleetPin = answer.Key;

  std::string result;
  for (const SignedAnswer& a : answer.Answers) {
    if (book_.fleetPin.empty() || !h_.Ask->Verify(book_.fleetPin, a.Answer, a.Signature)) continue;
    std::string said = book_.TakeAnswer(a.Answer, prof_->Name, a.Label, at);
    if (!said.empty()) result = std::move(said);
  }
  if (!prof_->Admin && book_.fleetProfile < answer.Profile) {
    std::string taken = takeProfile(once);
    // Answers already taken and saved stay taken: a failed fetch of the rules then does not
    // claim that nothing changed.
    bool keepAnswers = taken == CannotReach && !result.empty();
    if (!taken.empty() && !keepAnswers) result = std::move(taken);
  }
  if (!prof_) return result;
  changed();
  return result;
}

std::string Core::takeProfile(bool once) {
  auto got = ask("GET", "/profile", "", once);
  if (!got) return std::string(Stopping);
  if (!prof_ || !got->OK) return std::string(CannotReach);
  RulesAnswer rules = base::json::Decode<RulesAnswer>(got->Body).value_or(RulesAnswer{});
  if (rules.Profile.empty()) return {};
  if (book_.fleetPin.empty()) return std::string(NoAdminKey);
  if (!h_.Ask->Verify(book_.fleetPin, rules.Profile, rules.Signature)) return std::string(RulesUnsigned);
  auto copy = rampart::FollowOnCopy(book_, rules.Profile, prof_->Name);
  if (!copy) return copy.error().What();
  if (copy->fleetProfile <= book_.fleetProfile) return std::string(RulesNotNewer);
  bookMayChange();
  book_ = std::move(*copy);
  return "New rules from the admin are in use.";
}

Reply Core::setOrder(std::string_view choice) {
  if (rank(choice) == 0) return Answer(false, "Choose Slow ahead, Half ahead or Full ahead.");
  if (!prof_) return Answer(false, std::string(AddFirst));
  engine::plan::View plan = engine::plan::Read(book_.dataPlan);
  if (plan.Order.empty()) return Answer(false, "This VPN server does not have the speed control yet.");
  int current = rank(plan.Order);
  if (current > 0 && current < rank(choice) && shut()) return ShutAnswer();
  auto answered = ask("POST", "/order", base::json::Encode(OrderBody{std::string(choice)}), /*once=*/true);
  if (!answered) return Answer(false, std::string(Stopping));
  engine::plan::View now = engine::plan::Read(answered->Body);
  if (answered->OK && prof_ && now.Order == choice) {
    book_.dataPlan = answered->Body;
    if (!commit()) return Answer(false, notKept());
    return Answer(true, now.OrderLine);
  }
  return Answer(false, "The VPN server could not be reached, so the speed stays as it was. Try again in a moment.");
}

Reply Core::askUnblock(std::string_view id) {
  if (!prof_) return Answer(false, std::string(AddFirst));
  std::string label(id.starts_with("win:") ? id.substr(4) : id);
  auto answered = ask("POST", "/request", base::json::Encode(UnblockBody{std::string(id), label}), /*once=*/true);
  if (!answered) return Answer(false, std::string(Stopping));
  if (answered->OK) return Answer(true, "The admin was asked to unblock " + label + ".");
  if (answered->Code != 0) {
    auto refusal = base::json::Decode<Refusal>(answered->Body);
    if (refusal && !refusal->Error.empty()) return Answer(false, refusal->Error);
  }
  return Answer(false, "Cannot reach the server. The admin was not asked.");
}

}  // namespace windows::core
