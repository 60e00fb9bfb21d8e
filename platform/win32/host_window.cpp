// The window procedure finds the window's state through GWLP_USERDATA. Dispatch only queues and
// posts one message per empty queue; the window's thread runs the whole queue at that message.
// Once WM_DESTROY arrives the window counts as closed: scripts still queued are dropped and
// later ones are never queued. The loop ends when the window is gone rather than on WM_QUIT, so
// a thread can run one window after another.
#include "platform/win32/host_window.h"

#include <deque>
#include <mutex>

#include "platform/win32/wide.h"
#include "platform/win32/win_error.h"

namespace platform::win32 {

struct HostWindow::State {
  std::mutex mu;  // guards open, hwnd for other threads and queue
  bool open = false;
  HWND hwnd = nullptr;
  std::deque<std::string> queue;
  Events events;
  POINT minimum{0, 0};
  bool quit = false;  // WM_QUIT was seen
};

namespace {

using State = HostWindow::State;

constexpr UINT kRunQueued = WM_APP + 1;
constexpr const wchar_t* kClass = L"CorvaneBrowserWindow";

void runQueued(State& state) {
  std::deque<std::string> scripts;
  {
    std::lock_guard lock(state.mu);
    scripts.swap(state.queue);
  }
  for (const auto& script : scripts) {
    if (state.events.script) state.events.script(script);
  }
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (state == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case kRunQueued: runQueued(*state); return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      if (state->minimum.x > 0) info->ptMinTrackSize.x = state->minimum.x;
      if (state->minimum.y > 0) info->ptMinTrackSize.y = state->minimum.y;
      return 0;
    }
    case WM_SIZE: {
      RECT client{};
      GetClientRect(hwnd, &client);
      if (state->events.resized) state->events.resized(client);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && state->events.activated) state->events.activated();
      return 0;
    case WM_SETFOCUS:
      if (state->events.activated) state->events.activated();
      return 0;
    case WM_DESTROY: {
      {
        std::lock_guard lock(state->mu);
        state->open = false;
        state->queue.clear();
      }
      if (state->events.closing) state->events.closing();
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      {
        std::lock_guard lock(state->mu);
        state->hwnd = nullptr;
      }
      return 0;
    }
    default: return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

base::Result<> registerClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = windowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  // The program's own icon, when it carries one.
  wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClass;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return base::Fail(LastError("register the window class"));
  }
  return {};
}

RECT centred(int width, int height) {
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  (void)SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  int x = area.left + ((area.right - area.left) - width) / 2;
  int y = area.top + ((area.bottom - area.top) - height) / 2;
  return {x < area.left ? area.left : x, y < area.top ? area.top : y, width, height};
}

}  // namespace

HostWindow::HostWindow() : state_(std::make_shared<State>()) {}

HostWindow::~HostWindow() { Destroy(); }

base::Result<> HostWindow::Create(const std::string& title, int width, int height, Events events) {
  if (auto registered = registerClass(); !registered) return registered;
  auto caption = Widen(title);
  if (!caption) return base::Fail(caption.error());
  state_->events = std::move(events);
  RECT place = centred(width, height);
  HWND hwnd = CreateWindowExW(0, kClass, caption->c_str(), WS_OVERLAPPEDWINDOW, place.left, place.top, place.right,
                              place.bottom, nullptr, nullptr, GetModuleHandleW(nullptr), state_.get());
  if (hwnd == nullptr) return base::Fail(LastError("make the window"));
  std::lock_guard lock(state_->mu);
  state_->hwnd = hwnd;
  state_->open = true;
  return {};
}

HWND HostWindow::Handle() const {
  std::lock_guard lock(state_->mu);
  return state_->hwnd;
}

void HostWindow::SetMinimum(int width, int height) { state_->minimum = {width, height}; }

void HostWindow::Show() {
  HWND hwnd = Handle();
  if (hwnd == nullptr) return;
  ShowWindow(hwnd, SW_SHOWNORMAL);
  UpdateWindow(hwnd);
}

bool HostWindow::RunUntil(const std::function<bool()>& done) {
  while (!done()) {
    if (state_->quit || Handle() == nullptr) return false;
    MSG msg;
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      state_->quit = true;
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void HostWindow::Run() {
  (void)RunUntil([] { return false; });
}

void HostWindow::Destroy() {
  if (HWND hwnd = Handle(); hwnd != nullptr) DestroyWindow(hwnd);
}

void HostWindow::Dispatch(std::string script) {
  std::lock_guard lock(state_->mu);
  if (!state_->open) return;
  state_->queue.push_back(std::move(script));
  if (state_->queue.size() == 1) PostMessageW(state_->hwnd, kRunQueued, 0, 0);
}

void HostWindow::Close() {
  std::lock_guard lock(state_->mu);
  if (state_->open) PostMessageW(state_->hwnd, WM_CLOSE, 0, 0);
}

}  // namespace platform::win32
