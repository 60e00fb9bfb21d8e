#include "platform/posix/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>

namespace platform::posix {
namespace {

struct Finalize {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

class PosixDatabase final : public platform::Database {
 public:
  explicit PosixDatabase(sqlite3* db) : db_(db) {}
  ~PosixDatabase() override { sqlite3_close_v2(db_); }
  PosixDatabase(const PosixDatabase&) = delete;
  PosixDatabase& operator=(const PosixDatabase&) = delete;

  base::Result<> Run(std::string_view sql, const std::function<void(std::string_view)>& onRow,
                     const std::vector<std::string>& args) override {
    if (sql.size() > INT_MAX) return base::Fail("the statement is too long");
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    Statement stmt(raw);
    if (rc != SQLITE_OK) return fail("cannot prepare the statement");
    if (!stmt) return base::Fail("the text holds no statement");
    // The library stops at the first statement, and at a NUL: whatever it left unread is refused
    // rather than silently dropped.
    size_t used = tail != nullptr ? static_cast<size_t>(tail - sql.data()) : sql.size();
    if (!blank(sql.substr(used))) return base::Fail("the text holds more than one statement");
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (arg.size() > INT_MAX) return base::Fail("an argument is too long");
      rc = sqlite3_bind_text(stmt.get(), static_cast<int>(i + 1), arg.data(), static_cast<int>(arg.size()),
                             SQLITE_TRANSIENT);
      if (rc != SQLITE_OK) return fail("cannot bind an argument");
    }
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      if (!onRow) continue;
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
      int bytes = sqlite3_column_bytes(stmt.get(), 0);
      onRow(text != nullptr ? std::string_view(text, static_cast<size_t>(bytes)) : std::string_view());
    }
    if (rc != SQLITE_DONE) return fail("the statement failed");
    return {};
  }

  int64_t Changes() const override { return sqlite3_changes(db_); }

 private:
  std::unexpected<base::Error> fail(std::string_view what) const {
    return base::Fail(std::string(what) + ": " + sqlite3_errmsg(db_));
  }

  sqlite3* db_;
};

}  // namespace

base::Result<std::unique_ptr<Database>> PosixSqlite::Open(std::string_view path, base::Duration busy) {
  auto host = pc_.FoldedHostPath(path);
  if (!host) return base::Fail(base::Wrap("cannot open the database", host.error()));
  sqlite3* db = nullptr;
  // Read and write, never create: a missing file stays missing.
  int rc = sqlite3_open_v2(host->c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    std::string why = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return base::Fail("cannot open the database: " + why);
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(busy).count();
  sqlite3_busy_timeout(db, static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX)));
  return std::make_unique<PosixDatabase>(db);
}

}  // namespace platform::posix
