#pragma once

// platform::RecycleBin on Windows, through the shell: a path is recycled with the shell's
// delete that allows undo (no window, no question), and the size and emptying are the
// shell's over every drive. The items are read from the running user's bin folder on each
// fixed drive (X:\$Recycle.Bin\<the user's SID>): an item is a $I record with its $R file
// beside it, and its id is the record's full path. Restoring moves the $R file back to where
// the record says it came from and removes the record.

#include "platform/recycle_bin.h"

namespace platform::win32 {

class Win32RecycleBin final : public platform::RecycleBin {
 public:
  base::Result<> Recycle(std::string_view path) override;
  base::Result<BinSize> Size() const override;
  base::Result<std::vector<BinItem>> Items() const override;
  base::Result<> Restore(std::string_view id) override;
  base::Result<> Empty() override;
};

// The items of one bin folder, oldest first; records without their item, or that cannot be
// read, are left out. None when the folder is not there.
base::Result<std::vector<BinItem>> BinFolderItems(std::string_view folder);

}  // namespace platform::win32
