#include "platform/http/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace platform::http {
namespace {

struct Loaded {
  CurlLibrary library{};
  std::string error;
};

template <typename Fn>
bool find(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(::dlsym(handle, name));
  return fn != nullptr;
}

Loaded load() {
  Loaded out;
  // Never closed: libcurl keeps its global state for the rest of the process.
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    out.error = std::string("cannot load libcurl: ") + ::dlerror();
    return out;
  }
  CurlLibrary& l = out.library;
  decltype(&::curl_global_init) globalInit = nullptr;
  bool all = find(handle, "curl_global_init", globalInit) && find(handle, "curl_easy_init", l.easy_init) &&
             find(handle, "curl_easy_cleanup", l.easy_cleanup) && find(handle, "curl_easy_setopt", l.easy_setopt) &&
             find(handle, "curl_easy_perform", l.easy_perform) && find(handle, "curl_easy_getinfo", l.easy_getinfo) &&
             find(handle, "curl_easy_strerror", l.easy_strerror) && find(handle, "curl_slist_append", l.slist_append) &&
             find(handle, "curl_slist_free_all", l.slist_free_all);
  if (!all) {
    out.error = "libcurl lacks a function this program calls";
  } else if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    out.error = "libcurl could not set itself up";
  }
  return out;
}

}  // namespace

base::Result<const CurlLibrary*> Curl() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = load(); });
  if (!loaded.error.empty()) return base::Fail(loaded.error);
  return &loaded.library;
}

}  // namespace platform::http
