#pragma once

// What the tests and their peer programs agree on.

#include <string_view>

namespace platform::win32::peers {

// The stem of the names the service test installs win32_test_service.exe under. The program
// passes the stem to the dispatcher and still goes by the name the manager started it as, as an
// own-process service does.
inline constexpr std::string_view kTestService = "CorvaneWin32Test";

// Exit codes of win32_test_service.exe run outside the service manager.
inline constexpr int kOutsideShown = 2;   // UnderManager said no and Run failed NotFound
inline constexpr int kOutsideMissed = 3;  // either told otherwise

// The service's exit code once stopped: kServedBase plus the interrogations it answered,
// service-specific; kNotUnder when it ran without UnderManager seeing the manager.
inline constexpr unsigned kServedBase = 100;
inline constexpr unsigned kNotUnder = 7;

// win32_ipc_peer.exe mutex <name>: its exit code.
inline constexpr int kMutexNew = 0;
inline constexpr int kMutexTaken = 1;
inline constexpr int kMutexFailed = 2;

// win32_ipc_peer.exe pipe-call <pipe> <line>: its exit code.
inline constexpr int kCallServed = 0;      // a reply line came within kCallWithinMs of the dial
inline constexpr int kCallLate = 1;        // a reply line came, later
inline constexpr int kCallUnanswered = 2;  // the dial failed or no reply line came
inline constexpr int kCallWithinMs = 2000;

}  // namespace platform::win32::peers
