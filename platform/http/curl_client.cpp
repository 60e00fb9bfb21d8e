#include "platform/http/curl_client.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/text.h"
#include "platform/http/curl_library.h"
#include "platform/http/request_check.h"
#include "platform/http/url.h"

namespace platform::http {
namespace {

struct Transfer {
  const CurlLibrary& lib;
  const Request& request;
  Sink* sink;
  CURL* curl;
  Response response{};
  bool begun = false;
  bool declined = false;  // the sink did not want the body
  bool cut = false;       // the body went past the cap
  std::optional<base::Error> sinkError{};
};

// Collects the headers of the answer; a new status line (after an interim 1xx) starts over.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line = base::TrimSpace(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->response.reason = ReasonOf(line);
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    t->response.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(base::TrimSpace(line.substr(colon + 1)))});
  }
  return size * count;
}

bool begin(Transfer& t) {
  if (t.begun) return !t.declined;
  t.begun = true;
  long code = 0;
  t.lib.easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  t.response.status = static_cast<int>(code);
  if (t.sink != nullptr && !t.sink->Begin(t.response)) t.declined = true;
  return !t.declined;
}

// libcurl enforces a size limit only when the answer states its length, so the cap is kept here.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t total = size * count;
  if (t->request.stop.StopRequested()) return CURL_WRITEFUNC_ERROR;
  if (!begin(*t)) return CURL_WRITEFUNC_ERROR;
  uint64_t room = t->request.bodyCap - t->response.bodyBytes;
  size_t take = static_cast<size_t>(std::min<uint64_t>(total, room));
  if (take > 0) {
    std::string_view bytes(data, take);
    t->response.bodyBytes += take;
    if (t->sink == nullptr) {
      t->response.body.append(bytes);
    } else if (auto w = t->sink->Write(bytes); !w) {
      t->sinkError = w.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (take < total) {
    t->cut = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return total;
}

// libcurl calls this often while bytes move and about once a second while they do not, also
// while it connects, so a stop is seen within a second.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->request.stop.StopRequested() ? 1 : 0;
}

base::Result<std::string> allowedProtocols(const Url& url) {
  if (url.scheme == "https") return std::string("https");
  if (url.host == "127.0.0.1") return std::string("http");
  return base::Fail("plain http only to 127.0.0.1");
}

struct CurlFree {
  const CurlLibrary* lib;
  void operator()(CURL* c) const { lib->easy_cleanup(c); }
  void operator()(curl_slist* l) const { lib->slist_free_all(l); }
};

}  // namespace

base::Result<Response> CurlClient::Do(const Request& request, Sink* sink) {
  if (auto c = CheckRequest(request); !c) return base::Fail(base::Wrap("https", c.error()));
  auto url = ParseUrl(request.url);
  if (!url) return base::Fail(base::Wrap("https", url.error()));
  auto protocols = allowedProtocols(*url);
  if (!protocols) return base::Fail(base::Wrap("https", protocols.error()));
  if (request.stop.StopRequested()) return base::Fail(base::Closed("https: stopped"));
  base::Duration left = request.deadline - clock_.Now();
  if (left <= base::Duration::zero()) return base::Fail(base::TimedOut("https: timed out"));
  long ms = static_cast<long>(std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1L << 30));

  auto loaded = Curl();
  if (!loaded) return base::Fail(base::Wrap("https", loaded.error()));
  const CurlLibrary& lib = **loaded;
  std::unique_ptr<CURL, CurlFree> curl(lib.easy_init(), CurlFree{&lib});
  if (!curl) return base::Fail("https: cannot start libcurl");
  CURL* c = curl.get();

  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) { list = lib.slist_append(list, line.c_str()); };
  add("Connection: close");
  add("Expect:");  // no 100-continue wait before a POST body
  add(request.contentType.empty() ? "Content-Type:" : "Content-Type: " + request.contentType);
  for (const Header& h : request.headers) add(h.name + ": " + h.value);
  std::unique_ptr<curl_slist, CurlFree> headers(list, CurlFree{&lib});

  Transfer t{.lib = lib, .request = request, .sink = sink, .curl = c};
  char errors[CURL_ERROR_SIZE] = {};
  std::string range = request.rangeStart ? std::to_string(*request.rangeStart) + "-" : std::string();

  // libcurl gets the address as this code read it, so its idea of the host cannot differ from the check above.
  std::string address = url->scheme + "://" + url->Authority() + url->target;
  lib.easy_setopt(c, CURLOPT_URL, address.c_str());
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols->c_str());
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols->c_str());
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easy_setopt(c, CURLOPT_MAXREDIRS, 0L);
  lib.easy_setopt(c, CURLOPT_PROXY, "");
  lib.easy_setopt(c, CURLOPT_NOPROXY, "*");
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  lib.easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  lib.easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob trusted{alsoTrusted_.data(), alsoTrusted_.size(), CURL_BLOB_NOCOPY};
  if (!alsoTrusted_.empty()) lib.easy_setopt(c, CURLOPT_CAINFO_BLOB, &trusted);
  lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
  lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
  lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  lib.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
  if (request.stop.StopPossible()) {
    lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    lib.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }
  if (!range.empty()) lib.easy_setopt(c, CURLOPT_RANGE, range.c_str());
  if (request.method == "POST") {
    lib.easy_setopt(c, CURLOPT_POST, 1L);
    lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    lib.easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    lib.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = lib.easy_perform(c);
  if (request.stop.StopRequested()) return base::Fail(base::Closed("https: stopped"));
  if (t.sinkError) return base::Fail(base::Wrap("https", *t.sinkError));
  bool stoppedByUs = rc == CURLE_WRITE_ERROR && (t.cut || t.declined);
  if (rc != CURLE_OK && !stoppedByUs) {
    if (rc == CURLE_OPERATION_TIMEDOUT) return base::Fail(base::TimedOut("https: timed out"));
    return base::Fail(std::string("https: ") + (errors[0] != '\0' ? errors : lib.easy_strerror(rc)));
  }
  begin(t);  // an answer without a body never reached the body callback
  t.response.capReached = t.cut;
  return std::move(t.response);
}

}  // namespace platform::http
