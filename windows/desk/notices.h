#pragma once

// The tray's notice poller: it follows the service's notices by number and queues each new
// one for a balloon, at least 4 seconds apart, so a burst is shown one after another and none
// is dropped.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/time.h"
#include "platform/pipe.h"

namespace windows::desk {

inline constexpr base::Duration kPollEvery = base::seconds(3);
inline constexpr base::Duration kNoticeGap = base::seconds(4);
inline constexpr base::Duration kPollPatience = base::seconds(10);

// Texts waiting for a balloon: the poller appends, the tray's thread takes from the front.
class NoticeQueue {
 public:
  void Push(std::string text);
  std::optional<std::string> Take();

 private:
  std::mutex mu_;
  std::deque<std::string> texts_;
};

class NoticePoller {
 public:
  // shown: tells the tray's thread that a text waits in the queue.
  NoticePoller(std::shared_ptr<platform::Pipes> pipes, const base::Clock& clock, std::shared_ptr<NoticeQueue> queue,
               std::function<void()> shown)
      : pipes_(std::move(pipes)), clock_(clock), queue_(std::move(queue)), shown_(std::move(shown)) {}

  // One pass: until a state was read, the state's number (0 while the state says a fresh
  // install's welcome runs); then the notices after the last number. A failed call changes nothing and is tried again
  // in the next pass.
  void Pass();
  // Passes for ever, the first at once, kPollEvery between them.
  [[noreturn]] void Run();
  // The last notice number seen; -1 until a state was read.
  int64_t Last() const { return last_; }

 private:
  std::shared_ptr<platform::Pipes> pipes_;
  const base::Clock& clock_;
  std::shared_ptr<NoticeQueue> queue_;
  std::function<void()> shown_;
  int64_t last_ = -1;
};

}  // namespace windows::desk
