#pragma once

// A quick fingerprint of a file's content, for telling files apart cheaply before their sums
// are taken: equal contents always have equal fingerprints, and different ones almost never do.
// It is no content sum: a match only says that the files may be equal.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "base/error.h"
#include "platform/files.h"

namespace windows::clean {

// The fingerprint of the file's first `limit` bytes (all of them when it is shorter), or the
// open or read error.
base::Result<uint64_t> Fingerprint(const platform::Files& disk, std::string_view path,
                                   size_t limit = std::numeric_limits<size_t>::max());

// The fingerprint of bytes held in memory; a file of these bytes has the same.
uint64_t FingerprintOf(std::string_view bytes);

}  // namespace windows::clean
