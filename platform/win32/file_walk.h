#pragma once

// Removing a file or folder without following any link on its path: the volume's root is
// opened, then each folder of the path relative to the one before, refusing a folder that is
// a reparse point; the entry is then opened relative to the last folder, as itself, and
// marked for deletion through that handle. A folder swapped for a link after a caller looked
// at it therefore leads nowhere.

#include <string_view>

#include "base/error.h"

namespace platform::win32 {

enum class Removal { File, EmptyFolder };

// "cannot delete PATH: ..." or "cannot remove PATH: ..."; a link anywhere above the entry is
// of the wrong type, as is a folder given to File or a link or file given to EmptyFolder.
base::Result<> RemoveBeneath(std::string_view path, Removal what);

}  // namespace platform::win32
