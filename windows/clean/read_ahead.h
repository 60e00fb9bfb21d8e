#pragma once

// Folder listings read on a few threads ahead of one walk that takes them in its own order.
// The walk asks for each folder as it comes to it; by then a reader has usually listed it,
// and the readers go on with the folders below it that the walk will enter. What the walk
// sees, and in which order, is the same as when it lists each folder itself.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "platform/files.h"

namespace windows::clean {

// Threads a walk or a search of the cleaner uses at most: the machine's cores, at least
// two and at most eight.
size_t Workers();

class ReadAhead {
 public:
  using Listing = base::Result<std::vector<platform::DirEntry>>;
  // Lists one folder; called from the reader threads and the walk's own.
  using ListFn = std::function<Listing(const std::string& folder)>;
  // Whether the walk enters a plain folder it lists, given its path and depth (the start
  // folder's depth is 0); called from the reader threads.
  using EnterFn = std::function<bool(const std::string& folder, int depth)>;

  ReadAhead(ListFn list, EnterFn enter, const std::string& start, size_t readers = Workers());
  // Stops the readers; listings not taken are dropped.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The listing of a folder the walk has come to: one read ahead, or else read now.
  Listing Take(const std::string& folder);

 private:
  enum class State { Queued, Reading, Done };
  struct Slot {
    State state = State::Queued;
    int depth = 0;
    Listing entries;
  };

  // Lists the folder and queues the folders below it the walk will enter.
  Listing read(const std::string& folder, int depth);
  void queue(std::vector<std::string> folders, int depth);
  // Ends once stopping_ is set. Not a stop token's wait: with MinGW's libstdc++ 12, a reader
  // woken by the stop could wait for ever, holding mu_, to remove the token's callback.
  void readOn();
  static size_t count(const Listing& listing) { return listing ? listing->size() : 0; }

  ListFn list_;
  EnterFn enter_;
  const size_t maxReaders_;
  std::mutex mu_;
  std::condition_variable work_;  // a folder queued, room to read on, or stopping
  std::condition_variable done_;  // a listing finished
  std::unordered_map<std::string, Slot> slots_;
  std::vector<std::string> stack_;  // queued folders, the walk's next one on top
  size_t held_ = 0;                 // entries read and not yet taken
  bool stopping_ = false;           // no reader starts, and the readers end, once set
  std::vector<std::jthread> readers_;
};

}  // namespace windows::clean
