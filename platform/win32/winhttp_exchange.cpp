#include "platform/win32/winhttp_exchange.h"

#include <algorithm>
#include <chrono>

#include "platform/win32/win_error.h"
#include "platform/win32/winhttp_error.h"

namespace platform::win32 {
namespace {

constexpr size_t kReadBuffer = 64 * 1024;
constexpr DWORD kNotices = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                           WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;

void freeCertificate(PCCERT_CONTEXT c) { ::CertFreeCertificateContext(c); }
using Certificate = Owned<PCCERT_CONTEXT, freeCertificate, nullptr>;

// What WinHTTP found wrong with a certificate it refused, most telling first.
std::string secureFailure(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "certificate from an unknown authority";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "certificate names another host";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "certificate expired or not yet valid";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) return "certificate not for servers";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) return "certificate revocation not checked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "invalid certificate";
  return "secure channel error";
}

}  // namespace

Exchange::Exchange(Internet request, std::optional<ExtraAuthorities> extra, std::wstring host, std::string body)
    : request_(request.Release()),
      done_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      extra_(std::move(extra)),
      host_(std::move(host)),
      body_(std::move(body)),
      buffer_(kReadBuffer) {}

Exchange::~Exchange() = default;

base::Result<Exchange*> Exchange::Open(Internet request, std::optional<ExtraAuthorities> extra, std::wstring host,
                                       std::string body) {
  auto* x = new Exchange(std::move(request), std::move(extra), std::move(host), std::move(body));
  if (!x->done_) {
    auto e = LastError("event");
    x->Finish();
    return base::Fail(e);
  }
  HINTERNET h = x->Request();
  auto context = reinterpret_cast<DWORD_PTR>(x);
  if (WinHttpSetStatusCallback(h, onStatus, kNotices, 0) == WINHTTP_INVALID_STATUS_CALLBACK ||
      !WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    auto e = LastError("callback");
    x->Finish();
    return base::Fail(e);
  }
  // From here the request handle holds a share too, given back when WinHTTP reports it closed.
  x->refs_.fetch_add(1);
  return x;
}

void Exchange::Finish() {
  closeRequest();
  release();
}

void Exchange::closeRequest() {
  if (HINTERNET h = request_.exchange(nullptr)) WinHttpCloseHandle(h);
}

void Exchange::release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

void CALLBACK Exchange::onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* x = reinterpret_cast<Exchange*>(context);
  if (x == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: x->checkCertificate(handle); break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
      std::lock_guard lock(x->mu_);
      if (info != nullptr) x->secureFlags_ = *static_cast<const DWORD*>(info);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: x->complete(0, 0); break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      x->complete(0, info != nullptr ? *static_cast<const DWORD*>(info) : 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: x->complete(0, length); break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      x->complete(
          info != nullptr ? static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: x->release(); break;
    default: break;
  }
}

void Exchange::complete(DWORD error, DWORD bytes) {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    error_ = error;
    bytes_ = bytes;
  }
  SetEvent(done_.Get());
}

// Runs on WinHTTP's thread once the handshake is done, before a byte of the request is sent: a
// server the extra authorities do not vouch for is never sent the request.
void Exchange::checkCertificate(HINTERNET handle) {
  if (!extra_) return;
  {
    std::lock_guard lock(mu_);
    if (certificateChecked_) return;
    certificateChecked_ = true;
  }
  PCCERT_CONTEXT raw = nullptr;
  DWORD size = sizeof raw;
  base::Result<void> verdict;
  if (!WinHttpQueryOption(handle, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) || raw == nullptr) {
    verdict = base::Fail(LastError("server certificate"));
  } else {
    Certificate server(raw);
    verdict = extra_->CheckServer(server.Get(), host_);
  }
  if (verdict) return;
  {
    std::lock_guard lock(mu_);
    certificateError_ = verdict.error();
  }
  closeRequest();
}

base::Error Exchange::failure(std::string_view step, DWORD error) {
  std::lock_guard lock(mu_);
  if (certificateError_) return *certificateError_;
  if (error == ERROR_WINHTTP_TIMEOUT) return base::TimedOut("timed out");
  if (error == ERROR_WINHTTP_SECURE_FAILURE) return base::Error(secureFailure(secureFlags_));
  return WinHttpError(step, error);
}

template <typename Start>
base::Result<DWORD> Exchange::step(std::string_view name, Start start, const WaitLimits& limits) {
  {
    std::lock_guard lock(mu_);
    finished_ = false;
    error_ = 0;
    bytes_ = 0;
  }
  ResetEvent(done_.Get());
  HINTERNET h = Request();
  if (h == nullptr) return base::Fail(failure(name, ERROR_WINHTTP_OPERATION_CANCELLED));
  if (!start(h)) return base::Fail(failure(name, GetLastError()));
  return wait(name, limits);
}

base::Result<DWORD> Exchange::wait(std::string_view name, const WaitLimits& limits) {
  for (;;) {
    bool finished = false, refused = false;
    DWORD error = 0, bytes = 0;
    {
      std::lock_guard lock(mu_);
      finished = finished_;
      error = error_;
      bytes = bytes_;
      refused = certificateError_.has_value();
    }
    if (finished) {
      if (error != 0 || refused) return base::Fail(failure(name, error));
      return bytes;
    }
    base::Duration left = limits.deadline - limits.clock.Now();
    if (left <= base::Duration::zero()) return base::Fail(base::TimedOut("timed out"));
    // A wait longer than an hour is cut short and the clock read again.
    auto ms = std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1, 3'600'000);
    HANDLE events[2] = {done_.Get(), limits.stop};
    DWORD n = limits.stop != nullptr ? 2 : 1;
    DWORD r = WaitForMultipleObjects(n, events, FALSE, static_cast<DWORD>(ms));
    if (r == WAIT_OBJECT_0 + 1) return base::Fail(base::Closed("stopped"));
    if (r == WAIT_FAILED) return base::Fail(LastError("wait"));
  }
}

base::Result<void> Exchange::Send(const WaitLimits& limits) {
  auto r = step(
      "send",
      [this](HINTERNET h) {
        void* data = body_.empty() ? WINHTTP_NO_REQUEST_DATA : body_.data();
        auto n = static_cast<DWORD>(body_.size());
        return WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, n, n, reinterpret_cast<DWORD_PTR>(this));
      },
      limits);
  if (!r) return base::Fail(r.error());
  // Where no sending-request notice came, the certificate is checked now, before any answer is
  // read. A certificate refused before the request went out ends the call even where WinHTTP
  // finishes sending after the close.
  bool checked = false;
  {
    std::lock_guard lock(mu_);
    checked = certificateChecked_;
  }
  if (extra_ && !checked) checkCertificate(Request());
  std::lock_guard lock(mu_);
  if (certificateError_) return base::Fail(*certificateError_);
  return {};
}

base::Result<void> Exchange::ReceiveHeaders(const WaitLimits& limits) {
  auto r = step(
      "headers", [](HINTERNET h) { return WinHttpReceiveResponse(h, nullptr); }, limits);
  if (!r) return base::Fail(r.error());
  return {};
}

base::Result<DWORD> Exchange::Available(const WaitLimits& limits) {
  return step(
      "read", [](HINTERNET h) { return WinHttpQueryDataAvailable(h, nullptr); }, limits);
}

base::Result<DWORD> Exchange::Read(DWORD max, const WaitLimits& limits) {
  DWORD n = std::min(max, ReadRoom());
  return step(
      "read", [this, n](HINTERNET h) { return WinHttpReadData(h, buffer_.data(), n, nullptr); }, limits);
}

}  // namespace platform::win32
