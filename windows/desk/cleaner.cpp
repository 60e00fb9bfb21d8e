// The clean itself: the user's kinds here, Windows' kinds by the service, one progress record
// over both and one history line. The other operations live in cleaner_*.cpp by subject.
#include "windows/desk/cleaner.h"

#include <algorithm>

#include "base/json.h"
#include "base/scope_exit.h"
#include "windows/clean/browsers.h"
#include "windows/clean/clean.h"
#include "windows/desk/clean_history.h"
#include "windows/desk/service_call.h"

namespace windows::desk {
namespace {

constexpr std::string_view kScanWithoutService =
    "Windows' own files could not be looked at, because Corvane's service did not answer. Your own files are listed.";
constexpr std::string_view kRunWithoutService =
    "Windows' own files could not be cleaned this time, because the service did not answer.";
constexpr std::string_view kAlreadyRunning = "A clean is already running.";
constexpr std::string_view kFilesWithoutService =
    "The service did not answer, so Windows' own files cannot be listed now.";

void append(std::vector<clean::Item>& items, const base::List<clean::Item>& more) {
  items.insert(items.end(), more.begin(), more.end());
}

}  // namespace

base::Duration ServiceWait(const std::vector<std::string>& windowsKinds) {
  bool takesLong = std::any_of(windowsKinds.begin(), windowsKinds.end(),
                               [](const std::string& id) { return id == "components" || id == "prevwin"; });
  return takesLong ? kLongRunWait : kRunWait;
}

CleanReply Done(std::string words) {
  CleanReply r;
  r.OK = true;
  r.Words = std::move(words);
  return r;
}

CleanReply Refused(std::string words) {
  CleanReply r;
  r.Words = std::move(words);
  return r;
}

CleanReply Cleaner::Reply(const core::Request& request) {
  const DeskOp* op = FindDeskOp(request.Op);
  if (op == nullptr || op->local == nullptr) return Refused({});
  return (this->*(op->local))(request);
}

std::string Cleaner::Answer(const core::Request& request) { return base::json::Encode(Reply(request)); }

clean::Settings Cleaner::settings() const {
  if (parts_.machine.files == nullptr) return clean::Tidy({});
  return clean::LoadSettings(*parts_.machine.files, CleanFolder(parts_.machine));
}

void Cleaner::setStep(std::string_view step, int64_t done, int64_t total) {
  std::lock_guard lock(progressMu_);
  progress_ = core::Progress{true, std::string(step), static_cast<int>(done), static_cast<int>(total)};
}

bool Cleaner::startRun() {
  std::lock_guard lock(progressMu_);
  if (busy_) return false;
  busy_ = true;
  return true;
}

void Cleaner::endRun() {
  std::lock_guard lock(progressMu_);
  busy_ = false;
  windowsRunning_ = false;
  base_ = 0;
  progress_ = core::Progress{};
}

CleanReply Cleaner::cleanScan(const core::Request& r) {
  CleanReply answer = Done();
  std::vector<clean::Item> items = clean::User(parts_.machine, false, {}, {}, nullptr, settings().Protected);
  if (auto service = AskService(*parts_.pipes, kScanWait, r)) {
    append(items, service->Clean);
  } else {
    answer.Words = std::string(kScanWithoutService);
  }
  answer.Clean = std::move(items);
  return answer;
}

CleanReply Cleaner::cleanRun(const core::Request& r) {
  if (!startRun()) return Refused(std::string(kAlreadyRunning));
  base::ScopeExit ending([this] { endRun(); });

  std::vector<std::string> user, windows;
  for (const std::string& id : r.List) (IsUserKind(id) ? user : windows).push_back(id);
  const auto total = static_cast<int64_t>(user.size() + windows.size());

  clean::Settings stored = settings();
  std::vector<clean::Item> items;
  if (!user.empty()) {
    auto progress = [this, total](std::string_view step, int64_t done, int64_t) { setStep(step, done, total); };
    items = clean::User(parts_.machine, true, user, stored.Keep, progress, stored.Protected);
  }
  std::string extra;
  if (!windows.empty()) {
    std::vector<clean::Item> more = windowsPart(windows, user.size(), extra);
    items.insert(items.end(), more.begin(), more.end());
  }

  CleanReply answer = Done(clean::Summary(items));
  if (!extra.empty()) answer.Words += " " + extra;
  answer.Clean = items;
  RememberClean(parts_.machine, items, false, answer.Words);
  return answer;
}

std::vector<clean::Item> Cleaner::windowsPart(const std::vector<std::string>& ids, size_t userKinds,
                                              std::string& extra) {
  const auto total = static_cast<int64_t>(userKinds + ids.size());
  setStep(kWindowsStep, static_cast<int64_t>(userKinds), total);
  {
    std::lock_guard lock(progressMu_);
    windowsRunning_ = true;
    base_ = static_cast<int>(userKinds);
  }
  // Only the kinds go: nothing else of the page's request reaches the service's clean.
  core::Request request{.Op = "cleanRun", .List = ids};
  auto service = AskService(*parts_.pipes, ServiceWait(ids), request);
  if (!service) {
    extra = std::string(kRunWithoutService);
    return {};
  }
  // A refusal by the service arrives as its words.
  extra = service->Words;
  return std::vector<clean::Item>(service->Clean.begin(), service->Clean.end());
}

CleanReply Cleaner::cleanProgress(const core::Request&) {
  core::Progress record;
  bool windowsRunning = false;
  int base = 0;
  {
    std::lock_guard lock(progressMu_);
    record = progress_;
    windowsRunning = windowsRunning_;
    base = base_;
  }
  if (windowsRunning) {
    auto service = AskService(*parts_.pipes, kProgressWait, core::Request{.Op = "cleanProgress"});
    if (service && service->Progress && service->Progress->Running) {
      record.Step = service->Progress->Step;
      record.Done = base + service->Progress->Done;
    }
  }
  CleanReply answer = Done();
  answer.Progress = record;
  return answer;
}

CleanReply Cleaner::cleanFiles(const core::Request& r) {
  CleanReply answer = Done();
  if (IsUserKind(r.ID)) {
    answer.Files = clean::UserFiles(parts_.machine, r.ID, settings().Protected);
    return answer;
  }
  auto service = AskService(*parts_.pipes, kFilesWait, r);
  if (!service || !service->Files) return Refused(std::string(kFilesWithoutService));
  answer.Files = std::move(service->Files);
  return answer;
}

CleanReply Cleaner::cleanOpen(const core::Request&) {
  CleanReply answer = Done();
  answer.Browsers = clean::OpenBrowsers(parts_.machine);
  return answer;
}

CleanReply Cleaner::cleanClose(const core::Request&) {
  std::vector<std::string> left = clean::CloseBrowsers(parts_.machine);
  CleanReply answer = Done(left.empty() ? "The browsers are closed."
                                        : "Some browsers are still open. Their locked files will be left.");
  answer.Browsers = std::move(left);
  return answer;
}

}  // namespace windows::desk
