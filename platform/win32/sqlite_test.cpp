#include <gtest/gtest.h>
#include "base/windows_api.h"

#include <string>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/sqlite.h"
#include "platform/win32/sqlite_api.h"
#include "platform/win32/wide.h"

namespace sqlite_test {

using platform::win32::Win32Sqlite;
namespace api = platform::win32::sqlite_api;

constexpr auto kNoWait = base::milliseconds(0);

std::wstring systemFolder() {
  wchar_t buffer[MAX_PATH];
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer, n);
}

bool systemHasSqlite() {
  return GetFileAttributesW((systemFolder() + L"\\winsqlite3.dll").c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A folder of the test's own, with databases made through the system's library directly.
class Win32SqliteFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!systemHasSqlite()) GTEST_SKIP() << "no winsqlite3.dll in the system folder (the stand-in was not built)";
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = platform::win32::Narrow(temp) + "corvane-sqlite-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(platform::win32::Widen(folder_)->c_str(), nullptr);
  }
  void TearDown() override {
    for (const auto& f : made_) DeleteFileW(platform::win32::Widen(f)->c_str());
    if (!folder_.empty()) RemoveDirectoryW(platform::win32::Widen(folder_)->c_str());
  }

  std::string Path(std::string_view name) {
    std::string p = folder_ + "\\" + std::string(name);
    made_.push_back(p);
    made_.push_back(p + "-journal");
    return p;
  }

  // Makes the database file and runs the statements in it, past the backend.
  void Make(const std::string& path, const std::vector<std::string>& statements) {
    HMODULE lib = LoadLibraryExW(L"winsqlite3.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(lib, nullptr);
    auto open = reinterpret_cast<api::OpenV2>(reinterpret_cast<void*>(GetProcAddress(lib, "sqlite3_open_v2")));
    auto prepare = reinterpret_cast<api::PrepareV2>(reinterpret_cast<void*>(GetProcAddress(lib, "sqlite3_prepare_v2")));
    auto step = reinterpret_cast<api::Step>(reinterpret_cast<void*>(GetProcAddress(lib, "sqlite3_step")));
    auto finalize = reinterpret_cast<api::Finalize>(reinterpret_cast<void*>(GetProcAddress(lib, "sqlite3_finalize")));
    auto close = reinterpret_cast<api::CloseV2>(reinterpret_cast<void*>(GetProcAddress(lib, "sqlite3_close_v2")));
    api::Db* db = nullptr;
    constexpr int kCreate = 0x4;
    ASSERT_EQ(open(path.c_str(), &db, api::kOpenReadWrite | kCreate, nullptr), api::kOk);
    for (const auto& sql : statements) {
      api::Stmt* stmt = nullptr;
      ASSERT_EQ(prepare(db, sql.c_str(), -1, &stmt, nullptr), api::kOk) << sql;
      EXPECT_EQ(step(stmt), api::kDone) << sql;
      finalize(stmt);
    }
    close(db);
    FreeLibrary(lib);
  }

  std::vector<std::string> Rows(platform::Database& db, const std::string& sql, std::vector<std::string> args = {}) {
    std::vector<std::string> rows;
    auto ran = db.Run(
        sql, [&](std::string_view row) { rows.emplace_back(row); }, args);
    EXPECT_TRUE(ran) << sql << ": " << ran.error().What();
    return rows;
  }

 private:
  std::string folder_;
  std::vector<std::string> made_;
};

TEST(Win32Sqlite, WithoutTheSystemsLibraryThereIsNoSqlite) {
  std::vector<std::wstring> names = {
      L"corvane-no-such-sqlite.dll",
      L"kernel32.dll",  // loads, but holds none of SQLite's functions
  };
  // A copy beside the program is no system library.
  wchar_t own[MAX_PATH];
  std::wstring beside = std::wstring(own, GetModuleFileNameW(nullptr, own, MAX_PATH));
  beside = beside.substr(0, beside.rfind(L'\\') + 1) + L"corvane-beside-sqlite.dll";
  if (systemHasSqlite() && CopyFileW((systemFolder() + L"\\winsqlite3.dll").c_str(), beside.c_str(), FALSE)) {
    names.push_back(L"corvane-beside-sqlite.dll");
  }
  for (const auto& name : names) {
    Win32Sqlite sqlite(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto db = sqlite.Open("C:\\any.db", kNoWait);
      ASSERT_FALSE(db);
      EXPECT_TRUE(db.error().IsNotFound());
      EXPECT_EQ(db.error().What(), "this Windows has no SQLite");
    }
  }
  DeleteFileW(beside.c_str());
}

TEST_F(Win32SqliteFiles, StatementsRunWithTextArgumentsAndGiveColumnZero) {
  std::string path = Path("Cookies");
  Make(path, {"CREATE TABLE cookies (host_key TEXT, name TEXT)",
              "INSERT INTO cookies VALUES ('a.example', 'sid'), ('b.example', 'x'), (NULL, 'n')"});
  Win32Sqlite sqlite;
  auto db = sqlite.Open(path, kNoWait);
  ASSERT_TRUE(db) << db.error().What();
  EXPECT_EQ(Rows(**db, "SELECT host_key FROM cookies ORDER BY rowid"),
            (std::vector<std::string>{"a.example", "b.example", ""}));
  EXPECT_EQ(Rows(**db, "SELECT name FROM cookies WHERE host_key = ?1 OR host_key = ?2 ORDER BY name",
                 {"b.example", "a.example"}),
            (std::vector<std::string>{"sid", "x"}));
  ASSERT_TRUE((*db)->Run("DELETE FROM cookies WHERE host_key = ?1", nullptr, {"Ærø 日本"}));
  EXPECT_EQ((*db)->Changes(), 0);
  ASSERT_TRUE((*db)->Run("INSERT INTO cookies VALUES (?1, ?2)", nullptr, {"Ærø 日本", "v"}));
  EXPECT_EQ(Rows(**db, "SELECT name FROM cookies WHERE host_key = ?1", {"Ærø 日本"}), (std::vector<std::string>{"v"}));
  ASSERT_TRUE((*db)->Run("DELETE FROM cookies WHERE host_key <> ?1", nullptr, {"a.example"}));
  EXPECT_EQ((*db)->Changes(), 2) << "NULL hosts compare as neither";

  for (std::string bad : {"SELECT 1; DELETE FROM cookies", "", "  ", "SELEKT 1", "SELECT * FROM nothing"}) {
    EXPECT_FALSE((*db)->Run(bad, nullptr, {})) << bad;
  }
  EXPECT_EQ(Rows(**db, "SELECT count(*) FROM cookies"), (std::vector<std::string>{"2"}));
}

TEST_F(Win32SqliteFiles, OpeningNeverMakesAFileAndAFileThatIsNoDatabaseFails) {
  Win32Sqlite sqlite;
  std::string missing = Path("Missing");
  auto none = sqlite.Open(missing, kNoWait);
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().IsNotFound()) << "a missing file is not a missing library";
  EXPECT_EQ(GetFileAttributesW(platform::win32::Widen(missing)->c_str()), INVALID_FILE_ATTRIBUTES);

  std::string junk = Path("Junk");
  platform::win32::Handle f(CreateFileW(platform::win32::Widen(junk)->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(f);
  std::string text(4096, 'j');
  DWORD wrote = 0;
  ASSERT_TRUE(WriteFile(f.Get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr));
  f.Reset();
  auto db = sqlite.Open(junk, kNoWait);
  bool failed = !db || !(*db)->Run("SELECT count(*) FROM sqlite_master", nullptr, {});
  EXPECT_TRUE(failed);
}

TEST_F(Win32SqliteFiles, ALockHeldByAnotherConnectionFailsOnceTheBusyTimeIsOver) {
  std::string path = Path("Locked");
  Make(path, {"CREATE TABLE t (v TEXT)"});
  Win32Sqlite sqlite;
  auto browser = sqlite.Open(path, kNoWait);
  auto cleaner = sqlite.Open(path, kNoWait);
  ASSERT_TRUE(browser && cleaner);
  ASSERT_TRUE((*browser)->Run("BEGIN IMMEDIATE", nullptr, {}));
  auto blocked = (*cleaner)->Run("BEGIN IMMEDIATE", nullptr, {});
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().What().find("locked"), std::string::npos) << blocked.error().What();
  ASSERT_TRUE((*browser)->Run("COMMIT", nullptr, {}));
  EXPECT_TRUE((*cleaner)->Run("BEGIN IMMEDIATE", nullptr, {}));
  EXPECT_TRUE((*cleaner)->Run("COMMIT", nullptr, {}));
}

TEST_F(Win32SqliteFiles, AnOpenDatabaseOutlivesTheSqliteThatOpenedIt) {
  std::string path = Path("Kept");
  Make(path, {"CREATE TABLE t (v TEXT)", "INSERT INTO t VALUES ('kept')"});
  std::unique_ptr<platform::Database> db;
  {
    Win32Sqlite sqlite;
    auto opened = sqlite.Open(path, kNoWait);
    ASSERT_TRUE(opened) << opened.error().What();
    db = std::move(*opened);
  }
  EXPECT_EQ(Rows(*db, "SELECT v FROM t"), (std::vector<std::string>{"kept"}));
}

}  // namespace sqlite_test
