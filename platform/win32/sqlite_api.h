#pragma once

// The few functions of SQLite's public C interface that the cookie thinning uses, declared here
// so the system's library can be bound at run time without its header. The system builds its
// library with the standard calling convention (the only one on x64).

#include "base/windows_api.h"

namespace platform::win32::sqlite_api {

struct Db;    // an open database connection
struct Stmt;  // a prepared statement

inline constexpr int kOk = 0;
inline constexpr int kRow = 100;
inline constexpr int kDone = 101;
inline constexpr int kOpenReadWrite = 0x2;
// The destructor argument that has the library copy a bound text at once.
inline void (*const kTransient)(void*) = reinterpret_cast<void (*)(void*)>(-1);

using OpenV2 = int(WINAPI*)(const char* utf8Name, Db** db, int flags, const char* vfs);
using CloseV2 = int(WINAPI*)(Db* db);
using ErrMsg = const char*(WINAPI*)(Db* db);
using ErrStr = const char*(WINAPI*)(int code);
using BusyTimeout = int(WINAPI*)(Db* db, int ms);
using PrepareV2 = int(WINAPI*)(Db* db, const char* sql, int bytes, Stmt** stmt, const char** tail);
using BindText = int(WINAPI*)(Stmt* stmt, int index, const char* text, int bytes, void (*destroy)(void*));
using Step = int(WINAPI*)(Stmt* stmt);
using ColumnText = const unsigned char*(WINAPI*)(Stmt* stmt, int column);
using ColumnBytes = int(WINAPI*)(Stmt* stmt, int column);
using Finalize = int(WINAPI*)(Stmt* stmt);
using Changes = int(WINAPI*)(Db* db);

// The bound functions, each found by its exported name.
struct Api {
  OpenV2 open_v2 = nullptr;
  CloseV2 close_v2 = nullptr;
  ErrMsg errmsg = nullptr;
  ErrStr errstr = nullptr;
  BusyTimeout busy_timeout = nullptr;
  PrepareV2 prepare_v2 = nullptr;
  BindText bind_text = nullptr;
  Step step = nullptr;
  ColumnText column_text = nullptr;
  ColumnBytes column_bytes = nullptr;
  Finalize finalize = nullptr;
  Changes changes = nullptr;
};

}  // namespace platform::win32::sqlite_api
