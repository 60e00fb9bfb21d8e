#include "platform/win32/winhttp_client.h"

#include "base/windows_api.h"
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>

#include "base/scope_exit.h"
#include "base/stop.h"
#include "base/text.h"
#include "platform/http/request_check.h"
#include "platform/http/url.h"
#include "platform/win32/extra_authorities.h"
#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"
#include "platform/win32/winhttp_error.h"
#include "platform/win32/winhttp_exchange.h"

namespace platform::win32 {
namespace {

using http::Header;
using http::Request;
using http::Response;

base::Error wrap(const base::Error& e) { return base::Wrap("https", e); }
base::Error lastError(std::string_view what) { return WinHttpError(what, GetLastError()); }

// The headers this client writes itself, then the caller's, one per line.
std::string requestHeaders(const Request& request) {
  std::string lines = "Connection: close\r\n";
  if (!request.contentType.empty()) lines += "Content-Type: " + request.contentType + "\r\n";
  if (request.rangeStart) lines += "Range: bytes=" + std::to_string(*request.rangeStart) + "-\r\n";
  for (const Header& h : request.headers) lines += h.name + ": " + h.value + "\r\n";
  return lines;
}

// WinHTTP's per-step time-outs, each the time left until the deadline; the exchange as a
// whole is held to the deadline by the waits between the steps.
base::Result<void> setTimeouts(HINTERNET request, int ms) {
  if (!WinHttpSetTimeouts(request, ms, ms, ms, ms)) return base::Fail(lastError("time-outs"));
  DWORD wait = static_cast<DWORD>(ms);
  if (!WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait))
    return base::Fail(lastError("time-outs"));
  return {};
}

// No redirect followed, no cookie kept, no credentials offered, no connection kept for another call.
base::Result<void> setPolicy(HINTERNET request, bool ignoreUnknownAuthority) {
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never))
    return base::Fail(lastError("redirect policy"));
  DWORD off =
      WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_KEEP_ALIVE;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off))
    return base::Fail(lastError("features"));
  if (ignoreUnknownAuthority) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
      return base::Fail(lastError("security flags"));
  }
  return {};
}

base::Result<std::wstring> rawHeaders(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return base::Fail(lastError("headers"));
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return base::Fail(lastError("headers"));
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The status line and headers of the answer as sent.
base::Result<void> readHead(HINTERNET request, Response& response) {
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return base::Fail(lastError("status"));
  response.status = static_cast<int>(status);
  auto raw = rawHeaders(request);
  if (!raw) return base::Fail(raw.error());
  std::string text = Narrow(*raw);
  bool first = true;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string_view line = base::TrimSpace(std::string_view(text).substr(at, end - at));
    at = end + 2;
    if (first) {
      response.reason = http::ReasonOf(line);
      first = false;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
      response.headers.push_back(
          {std::string(line.substr(0, colon)), std::string(base::TrimSpace(line.substr(colon + 1)))});
    }
  }
  return {};
}

// The body's stated length, when the answer frames it by one.
std::optional<uint64_t> statedLength(const Response& response) {
  if (response.Find("Transfer-Encoding") != nullptr || response.status == 204 || response.status == 304)
    return std::nullopt;
  const std::string* v = response.Find("Content-Length");
  if (v == nullptr) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return n;
}

// Takes the body up to the cap, into the sink or the response.
base::Result<void> readBody(Exchange& x, const Request& request, http::Sink* sink, Response& response,
                            const WaitLimits& limits) {
  for (;;) {
    auto available = x.Available(limits);
    if (!available) return base::Fail(available.error());
    if (*available == 0) break;
    uint64_t room = request.bodyCap - response.bodyBytes;
    if (room == 0) {
      response.capReached = true;
      return {};
    }
    auto want = static_cast<DWORD>(std::min<uint64_t>({*available, room, x.ReadRoom()}));
    auto got = x.Read(want, limits);
    if (!got) return base::Fail(got.error());
    if (*got == 0) break;
    if (request.stop.StopRequested()) return base::Fail(base::Closed("stopped"));
    std::string_view bytes(x.ReadBuffer(), *got);
    response.bodyBytes += bytes.size();
    if (sink == nullptr) {
      response.body.append(bytes);
    } else if (auto w = sink->Write(bytes); !w) {
      return base::Fail(w.error());
    }
  }
  if (auto length = statedLength(response); length && response.bodyBytes < *length)
    return base::Fail("body ended early");
  return {};
}

void setEvent(HANDLE event) { SetEvent(event); }

}  // namespace

base::Result<Response> WinHttpClient::Do(const Request& request, http::Sink* sink) {
  if (auto c = http::CheckRequest(request); !c) return base::Fail(wrap(c.error()));
  auto url = http::ParseUrl(request.url);
  if (!url) return base::Fail(wrap(url.error()));
  bool secure = url->scheme == "https";
  if (!secure && url->host != "127.0.0.1") return base::Fail("https: plain http only to 127.0.0.1");
  if (request.stop.StopRequested()) return base::Fail(base::Closed("https: stopped"));
  base::Duration left = request.deadline - clock_.Now();
  if (left <= base::Duration::zero()) return base::Fail(base::TimedOut("https: timed out"));
  int ms = static_cast<int>(std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));

  std::optional<ExtraAuthorities> extra;
  if (!alsoTrusted_.empty() && secure) {
    auto a = ExtraAuthorities::FromPem(alsoTrusted_);
    if (!a) return base::Fail(wrap(a.error()));
    extra = std::move(*a);
  }
  auto host = Widen(url->host);
  if (!host) return base::Fail(wrap(host.error()));
  auto target = Widen(url->target);
  if (!target) return base::Fail(wrap(target.error()));
  auto verb = Widen(request.method);
  auto headers = Widen(requestHeaders(request));
  if (!verb || !headers) return base::Fail("https: bad request text");

  // A session of its own for each call: no connection, cookie or credential carries over.
  Internet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                               WINHTTP_FLAG_ASYNC));
  if (!session) return base::Fail(wrap(lastError("session")));
  Internet connect(WinHttpConnect(session.Get(), host->c_str(), url->port, 0));
  if (!connect) return base::Fail(wrap(lastError("connect")));
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (secure ? WINHTTP_FLAG_SECURE : 0);
  Internet opened(WinHttpOpenRequest(connect.Get(), verb->c_str(), target->c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!opened) return base::Fail(wrap(lastError("request")));
  if (auto r = setTimeouts(opened.Get(), ms); !r) return base::Fail(wrap(r.error()));
  if (auto r = setPolicy(opened.Get(), extra.has_value()); !r) return base::Fail(wrap(r.error()));
  if (!WinHttpAddRequestHeaders(opened.Get(), headers->c_str(), static_cast<DWORD>(headers->size()),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return base::Fail(wrap(lastError("headers")));

  Handle stopped(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stopped) return base::Fail(wrap(LastError("event")));
  base::OnStop onStop(request.stop, [h = stopped.Get()] { setEvent(h); });
  WaitLimits limits{.clock = clock_, .deadline = request.deadline, .stop = stopped.Get()};

  auto opening = Exchange::Open(std::move(opened), std::move(extra), std::move(*host), request.body);
  if (!opening) return base::Fail(wrap(opening.error()));
  Exchange& x = **opening;
  base::ScopeExit finish([&x] { x.Finish(); });

  Response response;
  auto run = [&]() -> base::Result<void> {
    if (auto r = x.Send(limits); !r) return r;
    if (auto r = x.ReceiveHeaders(limits); !r) return r;
    if (auto r = readHead(x.Request(), response); !r) return r;
    if (sink != nullptr && !sink->Begin(response)) return {};
    return readBody(x, request, sink, response, limits);
  };
  auto r = run();
  if (request.stop.StopRequested()) return base::Fail(base::Closed("https: stopped"));
  if (!r) return base::Fail(wrap(r.error()));
  return response;
}

}  // namespace platform::win32
