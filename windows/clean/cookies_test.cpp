#include "windows/clean/cookies.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fixed_environment.h"
#include "platform/posix/sqlite.h"
#include "platform/posix/test_pc.h"
#include "platform/winpath.h"
#include "windows/clean/clean.h"
#include "windows/clean/user.h"

namespace windows::clean {
namespace cookies_test {

using namespace std::string_literals;
using platform::posix::TestPc;

constexpr base::Duration kShortBusy = base::milliseconds(30);

// A browser's cookie store in that browser's own layout.
struct Family {
  const char* name;
  const char* table;
  const char* column;
  const char* schema;
  const char* insert;   // ?1 the host, ?2 the cookie's name
  const char* journal;  // the browser's journal mode
};

void PrintTo(const Family& f, std::ostream* os) { *os << f.name << " (" << f.journal << ")"; }

const Family kChromium{
    "chromium",
    "cookies",
    "host_key",
    "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
    "INSERT INTO meta VALUES ('version', '23'), ('last_compatible_version', '23');"
    "CREATE TABLE cookies(creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, top_frame_site_key TEXT NOT NULL,"
    " name TEXT NOT NULL, value TEXT NOT NULL, encrypted_value BLOB NOT NULL, path TEXT NOT NULL,"
    " expires_utc INTEGER NOT NULL, is_secure INTEGER NOT NULL, is_httponly INTEGER NOT NULL,"
    " last_access_utc INTEGER NOT NULL, has_expires INTEGER NOT NULL, is_persistent INTEGER NOT NULL,"
    " priority INTEGER NOT NULL, samesite INTEGER NOT NULL, source_scheme INTEGER NOT NULL,"
    " source_port INTEGER NOT NULL, last_update_utc INTEGER NOT NULL, source_type INTEGER NOT NULL,"
    " has_cross_site_ancestor INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX cookies_unique_index ON cookies(host_key, top_frame_site_key, has_cross_site_ancestor,"
    " name, path, source_scheme, source_port);",
    "INSERT INTO cookies VALUES (13370000000000000, ?1, '', ?2, '', x'763130aa', '/', 13400000000000000, 1, 1,"
    " 13370000000000000, 1, 1, 1, -1, 2, 443, 13370000000000000, 0, 0)",
    "DELETE"};
const Family kChromiumWal{kChromium.name, kChromium.table, kChromium.column, kChromium.schema, kChromium.insert, "WAL"};
const Family kFirefox{
    "firefox",
    "moz_cookies",
    "host",
    "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT '', name TEXT,"
    " value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, creationTime INTEGER,"
    " isSecure INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0,"
    " rawSameSite INTEGER DEFAULT 0, schemeMap INTEGER DEFAULT 0, isPartitionedAttributeSet INTEGER DEFAULT 0,"
    " CONSTRAINT moz_uniqueid UNIQUE (name, host, path, originAttributes));"
    "PRAGMA user_version = 14;",
    "INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, creationTime, isSecure, isHttpOnly)"
    " VALUES (?2, 'v', ?1, '/', 1900000000, 1700000000000000, 1700000000000000, 1, 0)",
    "WAL"};

// The test's own connection, straight to the library, as the browser would hold one.
class Browser {
 public:
  Browser(const std::string& host, const Family& family) : family_(family) {
    sqlite3_open_v2(host.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Exec("PRAGMA synchronous = OFF");  // this connection's own writes need no flushing in a test
  }
  ~Browser() { sqlite3_close(db_); }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  void Create() {
    ASSERT_TRUE(Exec("PRAGMA journal_mode = "s + family_.journal));
    ASSERT_TRUE(Exec(family_.schema));
  }
  void Add(const std::string& host, const std::string& name) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, family_.insert, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    sqlite3_bind_text(stmt, 1, host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
  }
  // Every row's host, sorted.
  std::vector<std::string> Hosts() {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    std::string sql = "SELECT "s + family_.column + " FROM " + family_.table + " ORDER BY 1";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return {"unreadable"};
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  const Family& family_;
  sqlite3* db_ = nullptr;
};

// Kept: the site itself, with a leading dot, and below it. Gone: look-alikes and others.
const std::vector<std::pair<std::string, std::string>> kJar{
    {"example.com", "sid"},     {".example.com", "pref"},   {"www.example.com", "sid"},
    {".mail.example.com", "a"}, {".mail.example.com", "b"}, {"notexample.com", "sid"},
    {".other.org", "a"},        {".other.org", "b"},        {"example.com.evil.net", "sid"},
};
const std::vector<std::string> kKept{".example.com", ".mail.example.com", ".mail.example.com", "example.com",
                                     "www.example.com"};
const std::vector<std::string> kAll = [] {
  std::vector<std::string> all;
  for (const auto& [host, name] : kJar) all.push_back(host);
  std::sort(all.begin(), all.end());
  return all;
}();
const std::vector<std::string> kKeep{"example.com"};

class Thin : public ::testing::TestWithParam<Family> {
 protected:
  Thin() : sqlite(t.Pc()) {
    t.Folder("C:\\Users\\Ann\\Profile\\Network");
    Browser b(host(), GetParam());
    b.Create();
    for (const auto& [h, name] : kJar) b.Add(h, name);
  }
  std::string host() const { return t.Host(kPath); }
  base::Result<int64_t> thin(const std::vector<std::string>& keep = kKeep) {
    return ThinCookies(&sqlite, kPath, GetParam().table, GetParam().column, keep, kShortBusy);
  }
  std::vector<std::string> hosts() { return Browser(host(), GetParam()).Hosts(); }

  const std::string kPath = "C:\\Users\\Ann\\Profile\\Network\\Cookies";
  TestPc t;
  platform::posix::PosixSqlite sqlite;
};

TEST_P(Thin, KeepsTheKeptSitesAndAnswersTheRowsDeleted) {
  // A browser holding the database open (but not locked) sees the change once it is committed.
  Browser open(host(), GetParam());
  auto rows = thin();
  ASSERT_TRUE(rows.has_value()) << rows.error().What();
  EXPECT_EQ(*rows, 4);  // rows, not the three hosts
  EXPECT_EQ(open.Hosts(), kKept);
  EXPECT_EQ(hosts(), kKept);
  // Nothing left to thin the second time.
  EXPECT_EQ(thin().value_or(-1), 0);
}

TEST_P(Thin, ADatabaseTheBrowserHoldsLockedStaysWhole) {
  Browser browser(host(), GetParam());
  ASSERT_TRUE(browser.Exec("BEGIN EXCLUSIVE"));
  auto rows = thin();
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().What(), kCookieInUse);
  ASSERT_TRUE(browser.Exec("ROLLBACK"));
  EXPECT_EQ(hosts(), kAll);
}

TEST_P(Thin, AFailedDeleteUndoesTheWholeThinning) {
  // The last host in order refuses to go, after the others went inside the transaction.
  Browser b(host(), GetParam());
  b.Add("zzz.net", "sid");
  ASSERT_TRUE(b.Exec("CREATE TRIGGER refuse BEFORE DELETE ON "s + GetParam().table + " WHEN old." + GetParam().column +
                     " = 'zzz.net' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto rows = thin();
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().What(), kCookieInUse);
  auto all = kAll;
  all.push_back("zzz.net");
  std::sort(all.begin(), all.end());
  EXPECT_EQ(hosts(), all);
}

INSTANTIATE_TEST_SUITE_P(Stores, Thin, ::testing::Values(kChromium, kChromiumWal, kFirefox), [](const auto& info) {
  return std::string(info.param.name) + (info.param.journal == "WAL"s ? "Wal" : "");
});

std::string slurp(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ThinCookies, FilesThatAreNoDatabaseAreInUseAndLeftAlone) {
  TestPc t;
  platform::posix::PosixSqlite sqlite(t.Pc());
  std::string junk;
  while (junk.size() < 4096) junk += "not a database, only some text a browser left behind\n";
  t.Write("C:\\p\\Cookies", junk);
  t.Write("C:\\p\\Empty", "");
  struct Case {
    std::string path;
    std::string content;  // what the file held, "-" for no file
  } cases[] = {{"C:\\p\\Cookies", junk}, {"C:\\p\\Empty", ""}, {"C:\\p\\Missing", "-"}};
  for (const auto& c : cases) {
    auto rows = ThinCookies(&sqlite, c.path, "cookies", "host_key", kKeep, kShortBusy);
    ASSERT_FALSE(rows.has_value()) << c.path;
    EXPECT_EQ(rows.error().What(), kCookieInUse) << c.path;
    if (c.content == "-") {
      EXPECT_FALSE(t.Exists(c.path));
    } else {
      EXPECT_EQ(slurp(t.Host(c.path)), c.content) << c.path;
    }
    EXPECT_FALSE(t.Exists(c.path + "-journal")) << c.path;
    EXPECT_FALSE(t.Exists(c.path + "-wal")) << c.path;
  }
}

TEST(ThinCookies, OnlyTheTwoBrowserLayoutsAreKnown) {
  TestPc t;
  platform::posix::PosixSqlite sqlite(t.Pc());
  const std::string path = "C:\\p\\Cookies";
  t.Folder("C:\\p");
  {
    Browser b(t.Host(path), kChromium);
    b.Create();
    b.Add("other.org", "sid");
  }
  struct Case {
    bool hasSqlite;
    std::string table, column, error;
  } cases[] = {
      {true, "cookies", "host", "unknown cookie file"},
      {true, "moz_cookies", "host_key", "unknown cookie file"},
      {true, "Cookies", "host_key", "unknown cookie file"},
      {true, "cookies; DROP TABLE meta; --", "host_key", "unknown cookie file"},
      {true, "cookies", "host_key = host_key OR host_key", "unknown cookie file"},
      {false, "cookies", "nothing", "unknown cookie file"},
      {false, "cookies", "host_key", "this Windows has no SQLite"},
  };
  for (const auto& c : cases) {
    auto rows = ThinCookies(c.hasSqlite ? &sqlite : nullptr, path, c.table, c.column, {}, kShortBusy);
    ASSERT_FALSE(rows.has_value()) << c.table << " " << c.column;
    EXPECT_EQ(rows.error().What(), c.error) << c.table << " " << c.column;
  }
  Browser b(t.Host(path), kChromium);
  EXPECT_EQ(b.Hosts(), std::vector<std::string>{"other.org"});
  EXPECT_TRUE(b.Exec("SELECT * FROM meta"));
}

// A system whose SQLite library turns out to be missing when the first database is opened.
class NoLibrary final : public platform::Sqlite {
 public:
  base::Result<std::unique_ptr<platform::Database>> Open(std::string_view, base::Duration) override {
    return base::Fail(base::NotFound("the library is missing"));
  }
};

TEST(SqlOpen, AMissingLibraryIsNoSqliteAndAFileThatWillNotOpenIsInUse) {
  TestPc t;
  platform::posix::PosixSqlite sqlite(t.Pc());
  NoLibrary none;
  struct Case {
    platform::Sqlite* sqlite;
    std::string error;
  } cases[] = {
      {nullptr, "this Windows has no SQLite"},
      {&none, "this Windows has no SQLite"},
      {&sqlite, std::string(kCookieInUse)},  // C:\p\Missing is no file
  };
  for (const auto& c : cases) {
    auto db = SqlOpen(c.sqlite, "C:\\p\\Missing", kShortBusy);
    ASSERT_FALSE(db) << c.error;
    EXPECT_EQ(db.error().What(), c.error);
  }
}

// Records what reaches the library.
class Recorder final : public platform::Database {
 public:
  std::vector<std::string> calls;
  bool fails = false;
  base::Result<> Run(std::string_view sql, const std::function<void(std::string_view)>& onRow,
                     const std::vector<std::string>& args) override {
    std::string call(sql);
    for (const auto& a : args) call += "|" + a;
    calls.push_back(call);
    if (fails) return base::Fail("the statement failed: database is locked");
    if (onRow) onRow("row");
    return {};
  }
  int64_t Changes() const override { return 0; }
};

TEST(RunSql, RefusesNulsBeforeTheLibraryAndSpeaksOfTheBrowserOnFailure) {
  struct Case {
    std::string sql;
    std::vector<std::string> args;
    bool fails;         // the library fails the statement
    std::string error;  // empty: success
    bool reaches;       // the library saw the statement
  } cases[] = {
      {"DELETE FROM cookies\0 WHERE host_key = ?1"s, {"a.org"}, false, "the statement holds a NUL character", false},
      {"DELETE FROM cookies WHERE host_key = ?1",
       {"a.org\0.example.com"s},
       false,
       "an argument holds a NUL character",
       false},
      {"DELETE FROM cookies WHERE host_key = ?1", {"a.org"}, true, std::string(kCookieInUse), true},
      {"SELECT DISTINCT host FROM moz_cookies", {}, false, "", true},
  };
  for (const auto& c : cases) {
    Recorder db;
    db.fails = c.fails;
    std::vector<std::string> rows;
    auto ran = RunSql(
        db, c.sql, [&](std::string_view r) { rows.emplace_back(r); }, c.args);
    EXPECT_EQ(ran ? std::string() : ran.error().What(), c.error) << c.sql;
    EXPECT_EQ(db.calls.size(), c.reaches ? 1u : 0u) << c.sql;
    if (c.error.empty()) {
      EXPECT_EQ(rows, std::vector<std::string>{"row"});
    }
  }
}

TEST(ThinCookies, ATracesRunCountsTheRowsOfEveryBrowser) {
  const std::string local = "C:\\Users\\Ann\\AppData\\Local";
  const std::string roaming = "C:\\Users\\Ann\\AppData\\Roaming";
  const std::string chrome = local + "\\Google\\Chrome\\User Data\\Default";
  const std::string firefox = roaming + "\\Mozilla\\Firefox\\Profiles\\k2x8.default-release\\cookies.sqlite";
  struct Case {
    bool hasSqlite;
    int64_t rows, left;
    std::vector<std::string> chromeLeft, firefoxLeft;
  } cases[] = {
      {true, 5, 0, {"example.com", "www.example.com"}, {".example.com"}},
      {false,
       0,
       2,
       {"example.com", "other.org", "www.example.com"},
       {".example.com", ".other.org", ".other.org", ".third.net", ".third.net"}},
  };
  for (const auto& c : cases) {
    TestPc t;
    platform::posix::PosixSqlite sqlite(t.Pc());
    platform::FixedEnvironment env;
    env.values = {{"LOCALAPPDATA", local}, {"APPDATA", roaming}};
    base::FakeClock clock;
    t.Write(chrome + "\\History", 100);
    t.Folder(chrome + "\\Network");
    t.Folder(platform::winpath::Dir(firefox));
    {
      Browser b(t.Host(chrome + "\\Network\\Cookies"), kChromium);
      b.Create();
      for (auto h : {"example.com", "www.example.com", "other.org"}) b.Add(h, "sid");
      Browser f(t.Host(firefox), kFirefox);
      f.Create();
      for (auto h : {".example.com", ".other.org"}) f.Add(h, "a");
      f.Add(".other.org", "b");
      f.Add(".third.net", "a");
      f.Add(".third.net", "b");
    }
    Machine machine{&t.Disk(), nullptr, nullptr, &env, &clock};
    if (c.hasSqlite) machine.sqlite = &sqlite;
    Places places = UserPlaces(machine);
    places.Keep = kKeep;
    auto answer = clean::Run(UserPlans(places), {"traces"}, clock.Now(), places, false);
    ASSERT_EQ(answer.items.size(), 1u);
    const Item& item = answer.items[0];
    EXPECT_EQ(item.Rows, c.rows) << c.hasSqlite;
    EXPECT_EQ(item.Left, c.left) << c.hasSqlite;
    EXPECT_EQ(item.Files, 1);
    EXPECT_FALSE(t.Exists(chrome + "\\History"));
    EXPECT_EQ(Browser(t.Host(chrome + "\\Network\\Cookies"), kChromium).Hosts(), c.chromeLeft);
    EXPECT_EQ(Browser(t.Host(firefox), kFirefox).Hosts(), c.firefoxLeft);
  }
}

}  // namespace cookies_test
}  // namespace windows::clean
