#pragma once

// Thinning a browser's cookie database so that only the cookies of kept sites survive.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "platform/sqlite.h"
#include "windows/clean/plan.h"

namespace windows::clean {

// How long a statement waits for the browser's lock before the file counts as in use.
inline constexpr base::Duration kCookieBusy = base::milliseconds(1500);

inline constexpr std::string_view kCookieInUse = "the cookie file is in use; close the browser";
inline constexpr std::string_view kNoSqlite = "this Windows has no SQLite";

// Opens an existing database for reading and writing. No SQLite (none given, or the system's
// library missing when first asked): "this Windows has no SQLite"; a file that cannot be
// opened is in use.
base::Result<std::unique_ptr<platform::Database>> SqlOpen(platform::Sqlite* sqlite, std::string_view path,
                                                          base::Duration busy = kCookieBusy);

// Thins the cookie database of a browser family ("chromium" or "firefox") through the places'
// thinCookies hook, so that only the kept sites' cookies survive; the rows deleted. Without the
// hook nothing is thinned and the answer is an error.
base::Result<int64_t> ThinKept(const Places& places, std::string_view path, std::string_view family);

// Runs one statement with text arguments bound to ?1, ?2, ..., giving column 0 of each row to
// onRow (may be empty). A NUL in the statement or an argument is refused before the library
// sees it; every failure of the library is the in-use error.
base::Result<> RunSql(platform::Database& db, std::string_view sql, const std::function<void(std::string_view)>& onRow,
                      const std::vector<std::string>& args);

// Deletes the cookies of every host that the kept sites do not keep, in one transaction:
// either all of them go or none. Only ("cookies", "host_key") and ("moz_cookies", "host") are
// known pairs. The answer is the number of rows deleted.
base::Result<int64_t> ThinCookies(platform::Sqlite* sqlite, std::string_view path, std::string_view table,
                                  std::string_view column, const std::vector<std::string>& keep,
                                  base::Duration busy = kCookieBusy);

// Thins the cookie database of a browser family ("chromium" or "firefox") through the places'
// thinCookies hook, so that only the kept sites' cookies survive; the rows deleted. Without the
// hook nothing is thinned and the answer is an error.
base::Result<int64_t> ThinKept(const Places& places, std::string_view path, std::string_view family);

}  // namespace windows::clean
