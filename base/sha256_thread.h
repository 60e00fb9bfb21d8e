#pragma once

// SHA-256 over data that arrives in pieces, computed on a thread of its own so that the
// hashing runs beside whatever produces the data (a download writing to disk) instead of
// adding to its time. Pieces are copied into blocks; the thread starts with the first full
// block, so small inputs are hashed on the caller's thread and start none.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/sha256_stream.h"

namespace base {

class Sha256Thread {
 public:
  Sha256Thread() = default;
  ~Sha256Thread();
  Sha256Thread(const Sha256Thread&) = delete;
  Sha256Thread& operator=(const Sha256Thread&) = delete;

  // Takes a copy of the bytes; waits while the thread is several blocks behind.
  void Update(std::string_view data);
  // The digest of everything given so far; the object is spent afterwards.
  Bytes<32> Final();

 private:
  std::string spare();
  void hand(std::string block);
  void run();

  Sha256Stream hash_;  // the thread's alone while it runs
  std::string block_;  // the block being filled
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;  // hashed blocks, kept for filling again
  bool closed_ = false;
  std::jthread thread_;
};

}  // namespace base
