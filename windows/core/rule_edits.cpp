// The operations that edit the rule set directly. Each refuses with its sentence and changes
// nothing, or ends in the bring-up step.

#include "base/json.h"
#include "windows/core/core.h"
#include "windows/core/windows_own.h"

namespace windows::core {

namespace {

using engine::rules::Quiet;

base::Result<> refuse(std::string_view words) { return base::Fail(std::string(words)); }

}  // namespace

Reply Core::setProgram(const Request& r) {
  auto& apps = book_.rules.apps;
  if (r.Allow != "yes" && r.Allow != "no" && r.Allow != "group") {
    return finish(refuse("Choose Allow, Block or Same as group."));
  }
  auto app = apps.find(r.ID);
  if (app == apps.end()) return finish(refuse("This program is not in the list."));
  if (r.ID == WindowsOwnID && r.Allow == "no") return finish(refuse(KeptAllowedWords));
  std::optional<bool> answer;
  if (r.Allow != "group") answer = r.Allow == "yes";
  app->second.wifi = app->second.mobile = app->second.roaming = answer;
  return finish({});
}

Reply Core::setGroup(const Request& r) { return finish(book_.SetGroup(r.Group, r.On)); }

Reply Core::moveProgram(const Request& r) {
  auto& apps = book_.rules.apps;
  auto app = apps.find(r.ID);
  if (app == apps.end() || !book_.rules.groups.contains(r.Group)) {
    return finish(refuse("This program or group is not in the list."));
  }
  if (auto kept = windowsOwnMove({r.ID}, r.Group)) return finish(refuse(*kept));
  app->second.group = r.Group;
  return finish({});
}

Reply Core::forgetProgram(const Request& r) {
  if (r.ID == WindowsOwnID) return finish(refuse(KeptOnListWords));
  book_.Forget(r.ID);
  return finish({}, "Removed from the list. If it connects again it will be a new program.");
}

Reply Core::seaList(const Request& r) {
  if (!r.Group.empty()) return finish(book_.SeaGroup(r.Group, r.On));
  book_.SeaProgram(r.ID, r.On);
  return finish({});
}

Reply Core::answerWaiting(const Request& r) {
  bool allow = r.Allow == "yes";
  std::optional<rampart::NewProgram> was = book_.Answer(r.Path, allow);
  if (!was) return finish(refuse("This program is no longer waiting."));
  const std::string& name = was->name;
  if (was->sameName) {
    return finish({}, allow ? "This folder is accepted for " + name + ". Its rule did not change."
                            : "This copy of " + name +
                                  " is not accepted. If it tries again, it is blocked and asked about again.");
  }
  return finish({}, name + (allow ? " is allowed." : " stays blocked."));
}

Reply Core::setPlan(const Request& r) {
  bool study = r.Op == "study";
  auto plan = base::json::Decode<Quiet>(r.Text);
  if (!plan) {
    return finish(
        refuse(study ? "That Study time setting cannot be read." : "That Quiet hours setting cannot be read."));
  }
  if (study) {
    plan->limitMin = 0;
    plan->extra = false;
  }
  std::optional<Quiet>& place = study ? book_.rules.study : book_.rules.quiet;
  std::optional<Quiet> old = std::move(place);
  place = *plan;
  if (auto valid = book_.rules.Validate(engine::core::IsService); !valid) {
    place = std::move(old);
    return finish(refuse("Not saved: " + valid.error().What() + "."));
  }
  std::string title = engine::rules::Title(place, study ? "Study time" : "Quiet hours");
  return finish({}, title + (place->on ? " saved." : " saved. It is switched off."));
}

}  // namespace windows::core
