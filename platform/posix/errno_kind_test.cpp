#include "platform/posix/errno_kind.h"

#include <gtest/gtest.h>

#include <utility>

namespace platform::posix {
namespace errno_kind_test {

using K = base::ErrorKind;

TEST(ErrnoKind, KindsCallersActOn) {
  const std::pair<int, K> cases[] = {
      {ENOENT, K::NotFound},      {ENOTDIR, K::NotFound}, {EACCES, K::AccessDenied}, {EPERM, K::AccessDenied},
      {ECONNREFUSED, K::Refused}, {ECONNRESET, K::Reset}, {ETIMEDOUT, K::TimedOut},  {EPIPE, K::Other},
      {ENOSPC, K::Other},         {EEXIST, K::Other},
  };
  for (auto [err, kind] : cases) EXPECT_EQ(ErrnoKind(err), kind) << err;
}

}  // namespace errno_kind_test
}  // namespace platform::posix
