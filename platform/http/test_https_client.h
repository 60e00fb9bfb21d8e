#pragma once

// For tests: the system's own HTTPS client, the one the programs use on each system: libcurl on
// Linux, WinHTTP on Windows. Both take plain http to 127.0.0.1, where tests stage their servers.

#ifdef _WIN32
#include "platform/win32/winhttp_client.h"
#else
#include "platform/http/curl_client.h"
#endif

namespace platform::http::testing {

#ifdef _WIN32
using SystemHttpsClient = platform::win32::WinHttpClient;
inline constexpr char kSystemHttpsClientName[] = "WinHttp";
#else
using SystemHttpsClient = platform::http::CurlClient;
inline constexpr char kSystemHttpsClientName[] = "Curl";
#endif

}  // namespace platform::http::testing
