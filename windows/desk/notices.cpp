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
    if (reply && reply->State) last_ = reply->State->Seq;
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
