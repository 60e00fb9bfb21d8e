#pragma once

// libcurl, loaded the first time a transfer needs it rather than when the program starts: a
// run that makes no HTTPS call (a `corvane-svc call`) does not pay for loading libcurl and the
// thirty libraries it brings, which costs more than the whole of the run's own work.

#include <curl/curl.h>

#include "base/error.h"

namespace platform::http {

// The functions the client calls, by the names of the library's own without "curl_".
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The library, loaded and set up once for the process, or why it could not be.
base::Result<const CurlLibrary*> Curl();

}  // namespace platform::http
