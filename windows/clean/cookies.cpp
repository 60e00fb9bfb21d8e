#include "windows/clean/cookies.h"

#include <optional>

#include "windows/clean/sites.h"

namespace windows::clean {
namespace {

struct CookieTable {
  std::string_view table;
  std::string_view column;
};

// The browsers' own layouts: the Chromium family and Firefox. Table and column names in the
// statements come from here only.
constexpr CookieTable kChromiumCookies{"cookies", "host_key"};
constexpr CookieTable kFirefoxCookies{"moz_cookies", "host"};
constexpr CookieTable kCookieTables[] = {kChromiumCookies, kFirefoxCookies};

const CookieTable* cookieTable(std::string_view table, std::string_view column) {
  for (const auto& known : kCookieTables) {
    if (known.table == table && known.column == column) return &known;
  }
  return nullptr;
}

// The bytes with a closing NUL, as the library takes them; none when the text holds a NUL,
// which the library would take for its end.
std::optional<std::string> cstr(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

std::unexpected<base::Error> inUse() { return base::Fail(std::string(kCookieInUse)); }

}  // namespace

base::Result<std::unique_ptr<platform::Database>> SqlOpen(platform::Sqlite* sqlite, std::string_view path,
                                                          base::Duration busy) {
  if (sqlite == nullptr) return base::Fail(std::string(kNoSqlite));
  auto db = sqlite->Open(path, busy);
  // A library found missing only on first use says so as a not-found error.
  if (!db) return db.error().IsNotFound() ? base::Fail(std::string(kNoSqlite)) : inUse();
  return db;
}

base::Result<> RunSql(platform::Database& db, std::string_view sql, const std::function<void(std::string_view)>& onRow,
                      const std::vector<std::string>& args) {
  auto text = cstr(sql);
  if (!text) return base::Fail("the statement holds a NUL character");
  for (const auto& arg : args) {
    if (!cstr(arg)) return base::Fail("an argument holds a NUL character");
  }
  if (!db.Run(*text, onRow, args)) return inUse();
  return {};
}

base::Result<int64_t> ThinCookies(platform::Sqlite* sqlite, std::string_view path, std::string_view table,
                                  std::string_view column, const std::vector<std::string>& keep, base::Duration busy) {
  const CookieTable* known = cookieTable(table, column);
  if (known == nullptr) return base::Fail("unknown cookie file");
  auto opened = SqlOpen(sqlite, path, busy);
  if (!opened) return base::Fail(opened.error());
  platform::Database& db = **opened;

  if (!RunSql(db, "BEGIN IMMEDIATE", nullptr, {})) return inUse();
  auto undo = [&db](base::Error why) {
    (void)RunSql(db, "ROLLBACK", nullptr, {});
    return base::Fail(std::move(why));
  };

  const std::string t(known->table);
  const std::string c(known->column);
  std::vector<std::string> hosts;
  auto collect = [&hosts](std::string_view host) { hosts.emplace_back(host); };
  auto listed = RunSql(db, "SELECT DISTINCT " + c + " FROM " + t, collect, {});
  if (!listed) return undo(listed.error());

  const std::string remove = "DELETE FROM " + t + " WHERE " + c + " = ?1";
  int64_t total = 0;
  for (const auto& host : hosts) {
    if (Keeps(host, keep)) continue;
    if (auto gone = RunSql(db, remove, nullptr, {host}); !gone) return undo(gone.error());
    total += db.Changes();
  }
  if (auto done = RunSql(db, "COMMIT", nullptr, {}); !done) return undo(done.error());
  return total;
}

base::Result<int64_t> ThinKept(const Places& places, std::string_view path, std::string_view family) {
  if (!places.thinCookies) return base::Fail("cookies cannot be thinned here");
  const CookieTable& layout = family == "firefox" ? kFirefoxCookies : kChromiumCookies;
  return places.thinCookies(path, layout.table, layout.column, places.Keep);
}

}  // namespace windows::clean
