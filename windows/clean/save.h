#pragma once

// The cleaner's small JSON files (history, settings) in a folder the caller names: written
// whole, indented, owner-only, and put in place by a flushed rename so neither a failed write
// nor a power cut ever leaves a half-written file under the file's own name.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "platform/files.h"

namespace windows::clean {

// Makes the folder (owner-only) and saves the text whole as platform/save_whole.h does (through
// <name>.new, owner-only). The first error is returned; a stale <name>.new may remain after one.
base::Result<> SaveText(const platform::Files& files, std::string_view folder, std::string_view name,
                        std::string_view text);

// The value as JSON indented by one blank per level, saved as above.
template <typename T>
base::Result<> Save(const platform::Files& files, std::string_view folder, std::string_view name, const T& value) {
  return SaveText(files, folder, name, base::json::Encode(value, base::json::Style::Indented));
}

// The whole text of <name> in the folder.
base::Result<std::string> Load(const platform::Files& files, std::string_view folder, std::string_view name);

}  // namespace windows::clean
