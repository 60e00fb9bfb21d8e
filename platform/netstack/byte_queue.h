#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::netstack {

// A first-in first-out run of bytes: appended at the back, dropped from the front.
class ByteQueue {
 public:
  size_t Size() const { return data_.size() - head_; }
  bool Empty() const { return Size() == 0; }
  void Append(std::string_view bytes) { data_.append(bytes); }
  // Up to n bytes starting `offset` bytes from the front.
  std::string_view View(size_t offset, size_t n) const { return std::string_view(data_).substr(head_ + offset, n); }
  void Drop(size_t n) {
    head_ += n < Size() ? n : Size();
    // Move the remainder down once the dead front outweighs it, so appends stay amortised.
    if (head_ > 4096 && head_ * 2 > data_.size()) {
      data_.erase(0, head_);
      head_ = 0;
    }
  }

 private:
  std::string data_;
  size_t head_ = 0;
};

}  // namespace platform::netstack
