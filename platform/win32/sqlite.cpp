#include "platform/win32/sqlite.h"

#include "base/windows_api.h"

#include <algorithm>
#include <climits>

#include "platform/win32/handle.h"
#include "platform/win32/sqlite_api.h"

namespace platform::win32 {

namespace api = sqlite_api;

namespace {
void freeModule(HMODULE m) { ::FreeLibrary(m); }
using Module = Owned<HMODULE, freeModule, nullptr>;
}  // namespace

struct SqliteLibrary {
  Module module;
  api::Api fn;
};

namespace {

base::Error noSqlite() { return base::NotFound("this Windows has no SQLite"); }

template <typename F>
bool bind(HMODULE m, const char* name, F& out) {
  out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
  return out != nullptr;
}

base::Result<std::shared_ptr<const SqliteLibrary>> load(const std::wstring& name) {
  // The system folder only: a winsqlite3.dll beside the program or in the current folder is
  // never taken for the system's.
  Module m(LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!m) return base::Fail(noSqlite());
  auto lib = std::make_shared<SqliteLibrary>();
  HMODULE h = m.Get();
  api::Api& f = lib->fn;
  bool all = bind(h, "sqlite3_open_v2", f.open_v2) && bind(h, "sqlite3_close_v2", f.close_v2) &&
             bind(h, "sqlite3_errmsg", f.errmsg) && bind(h, "sqlite3_errstr", f.errstr) &&
             bind(h, "sqlite3_busy_timeout", f.busy_timeout) && bind(h, "sqlite3_prepare_v2", f.prepare_v2) &&
             bind(h, "sqlite3_bind_text", f.bind_text) && bind(h, "sqlite3_step", f.step) &&
             bind(h, "sqlite3_column_text", f.column_text) && bind(h, "sqlite3_column_bytes", f.column_bytes) &&
             bind(h, "sqlite3_finalize", f.finalize) && bind(h, "sqlite3_changes", f.changes);
  if (!all) return base::Fail(noSqlite());
  lib->module = std::move(m);
  return std::shared_ptr<const SqliteLibrary>(std::move(lib));
}

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

class Win32Database final : public platform::Database {
 public:
  Win32Database(std::shared_ptr<const SqliteLibrary> lib, api::Db* db) : lib_(std::move(lib)), db_(db) {}
  ~Win32Database() override { lib_->fn.close_v2(db_); }
  Win32Database(const Win32Database&) = delete;
  Win32Database& operator=(const Win32Database&) = delete;

  base::Result<> Run(std::string_view sql, const std::function<void(std::string_view)>& onRow,
                     const std::vector<std::string>& args) override {
    const api::Api& f = lib_->fn;
    if (sql.size() > INT_MAX) return base::Fail("the statement is too long");
    api::Stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = f.prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    // Finalised on every way out.
    std::unique_ptr<api::Stmt, api::Finalize> stmt(raw, f.finalize);
    if (rc != api::kOk) return fail("cannot prepare the statement");
    if (!stmt) return base::Fail("the text holds no statement");
    // The library stops at the first statement, and at a NUL: whatever it left unread is refused
    // rather than silently dropped.
    size_t used = tail != nullptr ? static_cast<size_t>(tail - sql.data()) : sql.size();
    if (!blank(sql.substr(used))) return base::Fail("the text holds more than one statement");
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (arg.size() > INT_MAX) return base::Fail("an argument is too long");
      rc = f.bind_text(stmt.get(), static_cast<int>(i + 1), arg.data(), static_cast<int>(arg.size()), api::kTransient);
      if (rc != api::kOk) return fail("cannot bind an argument");
    }
    while ((rc = f.step(stmt.get())) == api::kRow) {
      if (!onRow) continue;
      const auto* text = reinterpret_cast<const char*>(f.column_text(stmt.get(), 0));
      int bytes = f.column_bytes(stmt.get(), 0);
      onRow(text != nullptr ? std::string_view(text, static_cast<size_t>(bytes)) : std::string_view());
    }
    if (rc != api::kDone) return fail("the statement failed");
    return {};
  }

  int64_t Changes() const override { return lib_->fn.changes(db_); }

 private:
  std::unexpected<base::Error> fail(std::string_view what) const {
    return base::Fail(std::string(what) + ": " + lib_->fn.errmsg(db_));
  }

  std::shared_ptr<const SqliteLibrary> lib_;
  api::Db* db_;
};

}  // namespace

Win32Sqlite::Win32Sqlite(std::wstring library) : name_(std::move(library)), library_(base::Fail(noSqlite())) {}

Win32Sqlite::~Win32Sqlite() = default;

base::Result<std::unique_ptr<Database>> Win32Sqlite::Open(std::string_view path, base::Duration busy) {
  std::call_once(loaded_, [this] { library_ = load(name_); });
  if (!library_) return base::Fail(library_.error());
  std::shared_ptr<const SqliteLibrary> lib = *library_;
  const api::Api& f = lib->fn;
  if (path.find('\0') != std::string_view::npos) return base::Fail("cannot open the database: the path holds a NUL");
  std::string name(path);
  api::Db* db = nullptr;
  // Read and write, never create: a missing file stays missing. The library takes UTF-8 names.
  int rc = f.open_v2(name.c_str(), &db, api::kOpenReadWrite, nullptr);
  if (rc != api::kOk) {
    std::string why = db != nullptr ? f.errmsg(db) : f.errstr(rc);
    f.close_v2(db);
    return base::Fail("cannot open the database: " + why);
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(busy).count();
  f.busy_timeout(db, static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX)));
  return std::make_unique<Win32Database>(std::move(lib), db);
}

}  // namespace platform::win32
