#include "base/sha256_thread.h"

#include <system_error>
#include <utility>

namespace base {
namespace {

constexpr size_t kBlock = size_t{1} << 20;
constexpr size_t kBehind = 8;  // blocks waiting at most: the memory the thread may lag by

}  // namespace

Sha256Thread::~Sha256Thread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Sha256Thread::Update(std::string_view data) {
  while (!data.empty()) {
    if (block_.capacity() < kBlock) block_ = spare();
    size_t take = std::min(data.size(), kBlock - block_.size());
    block_.append(data.substr(0, take));
    data.remove_prefix(take);
    if (block_.size() == kBlock) hand(std::exchange(block_, std::string()));
  }
}

std::string Sha256Thread::spare() {
  std::string block;
  {
    std::lock_guard lock(mu_);
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  block.clear();
  block.reserve(kBlock);
  return block;
}

void Sha256Thread::hand(std::string block) {
  if (!thread_.joinable()) {
    try {
      thread_ = std::jthread([this] { run(); });
    } catch (const std::system_error&) {
      hash_.Update(block);  // no thread to be had: hash here
      return;
    }
  }
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return queue_.size() < kBehind; });
  queue_.push_back(std::move(block));
  lock.unlock();
  changed_.notify_all();
}

void Sha256Thread::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return;
    std::string block = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    changed_.notify_all();
    hash_.Update(block);
    lock.lock();
    spare_.push_back(std::move(block));  // used again rather than given back to the system
  }
}

Bytes<32> Sha256Thread::Final() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  hash_.Update(block_);
  block_.clear();
  return hash_.Final();
}

}  // namespace base
