#include "base/system_random.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#ifdef _WIN32
#include "base/windows_api.h"
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace base {
namespace {

// The innermost test source of this thread, if any.
thread_local ScopedRandomSource::Source* current = nullptr;

bool osRandom(uint8_t* out, size_t size) {
#ifdef _WIN32
  // The generator takes a ULONG count: larger requests go in pieces.
  constexpr size_t kPiece = 1u << 30;
  for (size_t done = 0; done < size;) {
    ULONG n = static_cast<ULONG>(std::min(kPiece, size - done));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    done += n;
  }
  return true;
#else
  // getrandom returns at most 32 MiB per call and may be interrupted by a signal.
  for (size_t done = 0; done < size;) {
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
#endif
}

}  // namespace

bool SystemRandom(uint8_t* out, size_t size) {
  if (current != nullptr) return (*current)(out, size);
  return osRandom(out, size);
}

ScopedRandomSource::ScopedRandomSource(Source source) : source_(std::move(source)), outer_(current) {
  current = &source_;
}

ScopedRandomSource::~ScopedRandomSource() { current = outer_; }

}  // namespace base
