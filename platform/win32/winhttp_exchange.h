#pragma once

// One WinHTTP request driven step by step: WinHTTP completes each step (send, headers, data
// available, read) on a thread of its own and reports it to a callback; the calling thread
// waits for that report, for a stop or for the deadline, whichever comes first. A call given up
// at a stop or at the deadline closes the request and returns at once: the state the callback
// touches lives on the heap until WinHTTP reports the request handle closed.

#include "base/windows_api.h"
#include <winhttp.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "platform/win32/extra_authorities.h"
#include "platform/win32/handle.h"

namespace platform::win32 {

inline void CloseInternet(HINTERNET h) { ::WinHttpCloseHandle(h); }
using Internet = Owned<HINTERNET, CloseInternet, nullptr>;

// What a wait gives up on besides the step's end.
struct WaitLimits {
  const base::Clock& clock;
  base::Time deadline;
  HANDLE stop = nullptr;  // an event set once a stop is asked for, or none
};

class Exchange {
 public:
  // Takes over the request handle. With extra authorities, the server's certificate is checked
  // against them (and host) once the handshake is done and before the request goes out.
  static base::Result<Exchange*> Open(Internet request, std::optional<ExtraAuthorities> extra, std::wstring host,
                                      std::string body);
  // Closes the request and lets go of the caller's share.
  void Finish();

  HINTERNET Request() const { return request_.load(); }
  base::Result<void> Send(const WaitLimits& limits);
  base::Result<void> ReceiveHeaders(const WaitLimits& limits);
  // Body bytes ready to read without waiting further; 0 at the body's end.
  base::Result<DWORD> Available(const WaitLimits& limits);
  // Reads up to max bytes (at most ReadRoom()) into ReadBuffer().
  base::Result<DWORD> Read(DWORD max, const WaitLimits& limits);
  const char* ReadBuffer() const { return buffer_.data(); }
  DWORD ReadRoom() const { return static_cast<DWORD>(buffer_.size()); }

 private:
  Exchange(Internet request, std::optional<ExtraAuthorities> extra, std::wstring host, std::string body);
  ~Exchange();
  static void CALLBACK onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD length);

  template <typename Start>
  base::Result<DWORD> step(std::string_view name, Start start, const WaitLimits& limits);
  base::Result<DWORD> wait(std::string_view name, const WaitLimits& limits);
  void complete(DWORD error, DWORD bytes);
  void checkCertificate(HINTERNET handle);
  base::Error failure(std::string_view step, DWORD error);
  void closeRequest();
  void release();

  std::atomic<HINTERNET> request_;
  std::atomic<int> refs_{1};
  Handle done_;  // set at each report of a step's end
  std::optional<ExtraAuthorities> extra_;
  std::wstring host_;
  std::string body_;  // WinHTTP reads it while the request is sent
  std::vector<char> buffer_;

  std::mutex mu_;
  bool finished_ = false;  // the step begun last has been reported
  DWORD error_ = 0;
  DWORD bytes_ = 0;
  DWORD secureFlags_ = 0;  // what WinHTTP found wrong with the certificate
  bool certificateChecked_ = false;
  std::optional<base::Error> certificateError_;
};

}  // namespace platform::win32
