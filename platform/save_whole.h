#pragma once

// Saving a record whole, so that a power cut at any instant leaves the old file or the new one
// and never a part of either: the bytes go to the name with ".new" appended and are flushed,
// then that file is renamed over the name and the rename flushed. Until the rename is on the
// disk the old file is what a restart finds; from then on the new one, whose bytes were on the
// disk before its name was.
//
// A save whose rename happened is saved: the new file is what every later read finds, so a
// flush that fails after it is not the save's failure. It is told to `unflushed`, when given,
// for whoever looks into the disk's trouble.

#include <functional>
#include <string_view>

#include "base/error.h"
#include "platform/files.h"

namespace platform {

using Unflushed = std::function<void(const base::Error& error)>;

// A failure before the rename leaves the old file as it was (a ".new" file may stay behind,
// which the next save replaces).
base::Result<> SaveWhole(const Files& files, std::string_view path, std::string_view bytes, Access access,
                         const Unflushed& unflushed = {});

// SaveWhole that keeps the file it replaces, whole, under the name `kept` (whatever held that
// name before goes). After a cut at any step the disk holds the old file at `path` and `kept`
// as it was, or the old file at `kept` and nothing at `path` (between the two renames), or the
// new file at `path` and the old one at `kept`. Without a file at `path` it is SaveWhole.
base::Result<> SaveKeeping(const Files& files, std::string_view path, std::string_view bytes, std::string_view kept,
                           Access access, const Unflushed& unflushed = {});

}  // namespace platform
