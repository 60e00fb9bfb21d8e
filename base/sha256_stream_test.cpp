#include "base/sha256_stream.h"

#include <string>

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace base {
namespace sha256_stream_test {

TEST(Sha256Stream, PiecesGiveTheWholeDigest) {
  std::string data(100000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  for (size_t piece : {1u, 7u, 4096u, 100000u}) {
    Sha256Stream s;
    for (size_t at = 0; at < data.size(); at += piece) s.Update(std::string_view(data).substr(at, piece));
    EXPECT_EQ(s.Final(), Sha256(data)) << piece;
  }
  Sha256Stream empty;
  EXPECT_EQ(HexEncode(AsView(empty.Final())), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace sha256_stream_test
}  // namespace base
