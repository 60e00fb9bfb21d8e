#include "platform/posix/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/posix/test_pc.h"

namespace platform::posix {
namespace sqlite_test {

using namespace std::string_literals;

const std::string kDb = "C:\\Users\\Ann\\data\\Store.db";

// A connection of the test's own, straight to the library.
class Raw {
 public:
  explicit Raw(const std::string& host) { sqlite3_open(host.c_str(), &db_); }
  ~Raw() { sqlite3_close(db_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  bool Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  int64_t Count(const std::string& table) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, ("SELECT count(*) FROM " + table).c_str(), -1, &stmt, nullptr);
    int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return n;
  }

 private:
  sqlite3* db_ = nullptr;
};

class Sqlite : public ::testing::Test {
 protected:
  Sqlite() : sqlite(t.Pc()) {
    t.Folder("C:\\Users\\Ann\\data");
    Raw raw(t.Host(kDb));
    raw.Exec("CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('a'), ('b'), (NULL)");
  }
  std::vector<std::string> rows(platform::Database& db, std::string_view sql, std::vector<std::string> args = {}) {
    std::vector<std::string> out;
    auto ran = db.Run(
        sql, [&](std::string_view v) { out.emplace_back(v); }, args);
    EXPECT_TRUE(ran.has_value()) << ran.error().What();
    return out;
  }

  TestPc t;
  PosixSqlite sqlite;
};

TEST_F(Sqlite, OpensWhateverTheCaseButNeverCreates) {
  auto db = sqlite.Open("c:\\users\\ann\\DATA\\store.DB", base::milliseconds(50));
  ASSERT_TRUE(db.has_value()) << db.error().What();
  EXPECT_EQ(rows(**db, "SELECT x FROM t ORDER BY x"), (std::vector<std::string>{"", "a", "b"}));

  auto missing = sqlite.Open("C:\\Users\\Ann\\data\\none.db", base::milliseconds(50));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().What().find("cannot open the database"), std::string::npos) << missing.error().What();
  EXPECT_FALSE(t.Exists("C:\\Users\\Ann\\data\\none.db"));
}

TEST_F(Sqlite, BindsTextsAndCountsChanges) {
  auto db = sqlite.Open(kDb, base::milliseconds(50));
  ASSERT_TRUE(db.has_value());
  // The argument is copied: the temporary is gone before the statement steps.
  EXPECT_EQ(rows(**db, "SELECT x FROM t WHERE x = ?1 OR x = ?2", {"b"s, std::string("a")}),
            (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE((*db)->Run("DELETE FROM t WHERE x IS NOT ?1", nullptr, {"a"}).has_value());
  EXPECT_EQ((*db)->Changes(), 2);
  // A text holding a NUL comes back whole.
  ASSERT_TRUE((*db)->Run("INSERT INTO t VALUES (?1)", nullptr, {"c\0d"s}).has_value());
  EXPECT_EQ(rows(**db, "SELECT x FROM t WHERE x <> 'a'"), std::vector<std::string>{"c\0d"s});
}

TEST_F(Sqlite, RefusesTextsItWouldNotRunWhole) {
  struct Case {
    std::string sql;
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {"DELETE FROM t; DROP TABLE t", {}, "a second statement"},
      {"DELETE FROM t\0 WHERE x = 'a'"s, {}, "a NUL cutting the statement short"},
      {"", {}, "no statement"},
      {"-- nothing", {}, "only a comment"},
      {"DELETE FROM nowhere", {}, "no such table"},
      {"DELETE FROM t WHERE x = ?1", {"a", "b"}, "more arguments than parameters"},
  };
  auto db = sqlite.Open(kDb, base::milliseconds(50));
  ASSERT_TRUE(db.has_value());
  for (const auto& c : cases) {
    EXPECT_FALSE((*db)->Run(c.sql, nullptr, c.args).has_value()) << c.why;
  }
  EXPECT_EQ(Raw(t.Host(kDb)).Count("t"), 3);
  // A blank tail is no second statement.
  EXPECT_TRUE((*db)->Run("SELECT 1; \n", nullptr, {}).has_value());
}

TEST_F(Sqlite, AStatementGivesUpOnAnotherProgramsLock) {
  Raw other(t.Host(kDb));
  ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE"));
  auto db = sqlite.Open(kDb, base::milliseconds(20));
  ASSERT_TRUE(db.has_value());
  auto begun = (*db)->Run("BEGIN IMMEDIATE", nullptr, {});
  ASSERT_FALSE(begun.has_value());
  EXPECT_NE(begun.error().What().find("locked"), std::string::npos) << begun.error().What();
  ASSERT_TRUE(other.Exec("ROLLBACK"));
  EXPECT_TRUE((*db)->Run("BEGIN IMMEDIATE", nullptr, {}).has_value());
}

}  // namespace sqlite_test
}  // namespace platform::posix
