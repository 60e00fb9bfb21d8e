#include "windows/desk/notices.h"

#include "windows/svc/pipe_core.h"

namespace windows::desk {

void NoticeQueue::Push(std::string text) {
  std::lock_guard lock(mu_);
  texts_.push_back(std::move(text));
}

std::optional<std::string> NoticeQueue::Take() {
  std::lock_guard lock(mu_);
  if (texts_.empty()) return std::nullopt;
  std::string text = std::move(texts_.front());
  texts_.pop_front();
  return text;
}

void NoticePoller::Pass() {
  if (last_ < 0) {
    auto reply = svc::CallService(*pipes_, kPollPatience, core::Request{.Op = "state"});
    // During a fresh install's first day (its welcome) the tray starts at the service's first
    // notice, so the one saying that Corvane is on shows even though the service wrote it
    // before any tray ran; later trays start at the newest, showing only what comes after.
    if (reply && reply->State) last_ = reply->State->Welcome ? 0 : reply->State->Seq;
    return;
  }
  auto reply = svc::CallService(*pipes_, kPollPatience, core::Request{.Op = "notices", .After = last_});
  if (!reply) return;
  for (const auto& notice : reply->Notices) {
    last_ = notice.Seq;
    queue_->Push(notice.Text);
    shown_();
    clock_.Sleep(kNoticeGap);
  }
}

void NoticePoller::Run() {
  for (;;) {
    Pass();
    clock_.Sleep(kPollEvery);
  }
}

}  // namespace windows::desk
