#pragma once

// The clean kinds with their locations and means of cleaning, and the caller's record of
// places and hooks through which the cleaner reaches the PC.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "platform/files.h"
#include "windows/clean/item.h"

namespace windows::clean {

// One location rule of a kind: a folder tree (dir) or matching files (file). Patterns may
// hold "*" for any run of characters inside one path element.
struct Root {
  std::string dir;
  std::string file;
  base::Duration minAge{0};  // files changed more recently are kept
  base::Duration unused{0};  // files are taken only when neither changed nor used for this long
  std::string cookies;       // "chromium" or "firefox" for a cookie database
  bool side = false;         // a database's journal, write-ahead log or shared-memory file, named
                             // as the database with "-journal", "-wal" or "-shm" after it; it is
                             // taken only when its database was taken before it
};

// A kind with its means of cleaning.
struct Plan : Item {
  std::vector<Root> roots;
  bool bin = false;                   // the kind is the recycle bin
  bool recycle = false;               // files go to the recycle bin instead of being deleted
  bool runbox = false;                // the kind is the Run-box history
  std::vector<std::string> sage;      // Disk Cleanup category names
  bool dism = false;                  // the kind is the component-store clean-up
  std::vector<std::string> Programs;  // programs that fetch the cleaned data again
};

struct BinCount {
  int64_t bytes = 0;
  int64_t items = 0;
};

struct RunBoxAnswer {
  std::vector<std::string> entries;
  std::optional<base::Error> error;  // the last delete error
};

// (path, bytes) of each file a count takes, for a list of them.
using ListFn = std::function<void(std::string_view path, int64_t bytes)>;

// (step text, done, total), called before each step of a run.
using Progress = std::function<void(std::string_view step, int64_t done, int64_t total)>;

// Where the cleaner looks and what it may do. An empty text is a place this caller does not
// know; a missing hook is an action this program cannot take.
struct Places {
  const platform::Files* disk = nullptr;  // every path is read and removed through it

  std::string Local;
  std::string Roaming;
  std::string Downloads;
  std::string Windows;
  std::string SystemDrive;
  std::string ProgramData;

  std::function<BinCount()> binSize;
  std::function<base::Result<>()> binEmpty;
  std::function<base::Result<>(std::string_view path)> Recycle;
  std::function<RunBoxAnswer(bool del)> runBox;
  std::vector<std::string> Keep;       // sites whose cookies are kept
  std::vector<std::string> Protected;  // folders no clean touches
  std::function<base::Result<int64_t>(std::string_view path, std::string_view table, std::string_view column,
                                      const std::vector<std::string>& keep)>
      thinCookies;
  std::function<base::Result<>(const std::vector<std::string>& categories)> sage;
  std::function<base::Result<>()> components;
  std::function<std::string()> restorePoint;  // "made", "recent" or anything else
  std::function<int64_t()> free;              // free bytes of the Windows volume
  Progress progress;
};

// The nine kinds of the signed-in user, in table order.
std::vector<Plan> UserPlans(const Places& places);
// The eight kinds of Windows, or none when Places has no Windows folder.
std::vector<Plan> SystemPlans(const Places& places);

// Whether the kind's space fills again with normal use.
bool Refills(std::string_view id);

}  // namespace windows::clean
