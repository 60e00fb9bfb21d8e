#include "windows/clean/read_ahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "windows/clean/safety.h"

namespace windows::clean {
namespace {

// Entries the readers hold for the walk at most before they wait for it to catch up.
constexpr size_t kHoldLimit = size_t{1} << 16;

}  // namespace

size_t Workers() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8); }

ReadAhead::ReadAhead(ListFn list, EnterFn enter, const std::string& start, size_t readers)
    : list_(std::move(list)), enter_(std::move(enter)), maxReaders_(readers) {
  slots_[start].depth = 0;
  stack_.push_back(start);
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
  readers_.clear();  // joins
}

ReadAhead::Listing ReadAhead::Take(const std::string& folder) {
  std::unique_lock lock(mu_);
  auto it = slots_.find(folder);
  if (it == slots_.end()) {
    lock.unlock();
    return list_(folder);
  }
  Slot& slot = it->second;
  if (slot.state == State::Queued) {
    // The walk is here before any reader: it reads the folder itself.
    slot.state = State::Reading;
    int depth = slot.depth;
    lock.unlock();
    Listing entries = read(folder, depth);
    lock.lock();
    slots_.erase(folder);
    return entries;
  }
  done_.wait(lock, [&] { return slot.state == State::Done; });
  Listing entries = std::move(slot.entries);
  held_ -= count(entries);
  slots_.erase(folder);
  lock.unlock();
  work_.notify_all();
  return entries;
}

ReadAhead::Listing ReadAhead::read(const std::string& folder, int depth) {
  Listing entries = list_(folder);
  if (!entries) return entries;
  std::vector<std::string> below;
  for (const auto& e : *entries) {
    if (e.info.type != platform::FileType::Folder || !PlainInfo(e.info)) continue;
    std::string path = Child(folder, e.name);
    if (enter_(path, depth + 1)) below.push_back(std::move(path));
  }
  queue(std::move(below), depth + 1);
  return entries;
}

void ReadAhead::queue(std::vector<std::string> folders, int depth) {
  if (folders.empty()) return;
  std::lock_guard lock(mu_);
  // In reverse, so the first folder in name order, which the walk enters first, is on top.
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
    auto [slot, added] = slots_.try_emplace(std::move(*f));
    if (!added) continue;
    slot->second.depth = depth;
    stack_.push_back(slot->first);
  }
  while (!stopping_ && readers_.size() < maxReaders_ && readers_.size() < stack_.size()) {
    try {
      readers_.emplace_back([this] { readOn(); });
    } catch (const std::system_error&) {
      break;  // no thread to be had: the walk reads the rest itself
    }
  }
  work_.notify_all();
}

void ReadAhead::readOn() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || (!stack_.empty() && held_ < kHoldLimit); });
    if (stopping_) return;
    std::string folder = std::move(stack_.back());
    stack_.pop_back();
    auto it = slots_.find(folder);
    if (it == slots_.end() || it->second.state != State::Queued) continue;  // the walk took it itself
    it->second.state = State::Reading;
    int depth = it->second.depth;
    lock.unlock();
    Listing entries = read(folder, depth);
    lock.lock();
    Slot& slot = slots_.at(folder);
    held_ += count(entries);
    slot.entries = std::move(entries);
    slot.state = State::Done;
    done_.notify_all();
  }
}

}  // namespace windows::clean
