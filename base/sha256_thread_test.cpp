#include "base/sha256_thread.h"

#include <string>

#include <gtest/gtest.h>

namespace base {
namespace sha256_thread_test {

// Inputs below one block, at block edges and over several blocks, given in pieces of every
// shape, give the digest of the whole.
TEST(Sha256Thread, PiecesGiveTheWholeDigest) {
  constexpr size_t kMiB = size_t{1} << 20;
  std::string data(10 * kMiB + 3, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 31) ^ (i >> 11));
  struct Case {
    size_t size;
    size_t piece;
  };
  const Case cases[] = {{0, 1},
                        {5, 1},
                        {kMiB - 1, 4096},
                        {kMiB, kMiB},
                        {kMiB + 1, 7},
                        {10 * kMiB + 3, 128 * 1024},
                        {10 * kMiB + 3, 3 * kMiB},
                        {10 * kMiB + 3, 10 * kMiB + 3}};
  for (const Case& c : cases) {
    std::string_view whole = std::string_view(data).substr(0, c.size);
    Sha256Thread s;
    for (size_t at = 0; at < whole.size(); at += c.piece) s.Update(whole.substr(at, c.piece));
    EXPECT_EQ(s.Final(), Sha256(whole)) << c.size << " in pieces of " << c.piece;
  }
}

TEST(Sha256Thread, DroppedUnfinishedStopsItsThread) {
  Sha256Thread s;
  s.Update(std::string(3 << 20, 'x'));
}

}  // namespace sha256_thread_test
}  // namespace base
