#include "platform/windows/shell_window.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "platform/io_error.hpp"
#include "platform/windows/wide.hpp"

namespace platform::windows {
namespace {

// Wakes a window's loop for its waiting tasks. It carries nothing: any program on the desktop
// may post it.
constexpr UINT kTaskMessage = WM_APP + 1;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr UINT kLogicalDpi = USER_DEFAULT_SCREEN_DPI;

using Task = std::function<void()>;

// The tasks waiting for each window's loop, from the window's making to its end.
struct TaskQueues {
  std::mutex mutex;
  std::map<HWND, std::vector<Task>> waiting;
};

TaskQueues& task_queues() {
  static TaskQueues queues;
  return queues;
}

void accept_tasks(HWND window) {
  auto& queues = task_queues();
  std::lock_guard lock(queues.mutex);
  queues.waiting[window];
}

// The tasks waiting for `window`, taken out; with `forget`, the window takes no more.
std::vector<Task> take_tasks(HWND window, bool forget) {
  auto& queues = task_queues();
  std::lock_guard lock(queues.mutex);
  auto found = queues.waiting.find(window);
  if (found == queues.waiting.end()) return {};
  std::vector<Task> tasks = std::move(found->second);
  if (forget) {
    queues.waiting.erase(found);
  } else {
    found->second.clear();
  }
  return tasks;
}

std::string last_error() {
  return IoError::from_os(static_cast<int>(::GetLastError())).text();
}

Result<void> register_class(const std::wstring& name, WNDPROC procedure) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = procedure;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  type.lpszClassName = name.c_str();
  if (::RegisterClassExW(&type) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("building the application failed: " + last_error());
  }
  return {};
}

// The width that a PNG file's header gives, 0 for anything else.
int png_width(std::span<const std::uint8_t> png) {
  if (png.size() < 24 || png[0] != 0x89 || png[1] != 'P') return 0;
  const std::uint32_t width = std::uint32_t{png[16]} << 24 | std::uint32_t{png[17]} << 16 |
                              std::uint32_t{png[18]} << 8 | std::uint32_t{png[19]};
  return width <= 0x10000 ? static_cast<int>(width) : 0;
}

// The icon of `size` pixels from the smallest image at least that large, else the largest.
HICON icon_of_size(std::span<const EmbeddedFile> icons, int size) {
  const EmbeddedFile* best = nullptr;
  int best_width = 0;
  for (const auto& icon : icons) {
    if (icon.encoding != EmbeddedFile::Encoding::identity) continue;
    const int width = png_width(icon.stored);
    const bool fits = width >= size && (best_width < size || width < best_width);
    if (fits || (best_width < size && width > best_width)) {
      best = &icon;
      best_width = width;
    }
  }
  if (best == nullptr) return nullptr;
  // The system reads PNG images as icon resources.
  return ::CreateIconFromResourceEx(const_cast<PBYTE>(best->stored.data()),
                                    static_cast<DWORD>(best->stored.size()), TRUE, 0x00030000, size, size,
                                    LR_DEFAULTCOLOR);
}

}  // namespace

Result<std::unique_ptr<ShellWindow>> ShellWindow::open(const ShellConfig& config) {
  const std::wstring class_name = widen(config.label);
  if (auto registered = register_class(class_name, &ShellWindow::procedure); !registered) {
    return fail(registered.error());
  }

  std::unique_ptr<ShellWindow> shell(new ShellWindow);
  HWND window = ::CreateWindowExW(0, class_name.c_str(), widen(config.title).c_str(), kStyle, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return fail("building the application failed: " + last_error());
  accept_tasks(window);
  shell->window_ = window;
  // Messages before this one are the system's alone.
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(shell.get()));

  // The size is logical: the program is aware of each monitor's scale (its manifest says so),
  // so the window is scaled here for the monitor it opens on, and again when it moves.
  const UINT dpi = shell->dpi();
  RECT frame{0, 0, ::MulDiv(config.width, static_cast<int>(dpi), kLogicalDpi),
             ::MulDiv(config.height, static_cast<int>(dpi), kLogicalDpi)};
  ::AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, dpi);
  ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  shell->set_icons(config.icons);
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::UpdateWindow(window);
  return shell;
}

ShellWindow::~ShellWindow() {
  if (::IsWindow(window_)) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  for (HICON icon : icons_) ::DestroyIcon(icon);
}

UINT ShellWindow::dpi() const {
  const UINT dpi = ::GetDpiForWindow(window_);
  return dpi != 0 ? dpi : kLogicalDpi;
}

RECT ShellWindow::client() const {
  RECT area{};
  ::GetClientRect(window_, &area);
  return area;
}

void ShellWindow::fill(WindowContent* content) {
  content_ = content;
  if (content_ == nullptr) return;
  content_->resize(client());
  content_->shown(!minimised_);
  if (::GetFocus() == window_) content_->focused();
}

void post_task(HWND window, std::function<void()> task) {
  auto& queues = task_queues();
  {
    std::lock_guard lock(queues.mutex);
    auto found = queues.waiting.find(window);
    if (found == queues.waiting.end()) return;  // the window is gone: the task is dropped here
    found->second.push_back(std::move(task));
  }
  ::PostMessageW(window, kTaskMessage, 0, 0);
}

void ShellWindow::after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (delay.count() <= 0) return post(std::move(task));
  const UINT_PTR id = next_timer_++;
  timers_.emplace(id, std::move(task));
  ::SetTimer(window_, id, static_cast<UINT>(delay.count()), nullptr);
}

void ShellWindow::set_icons(std::span<const EmbeddedFile> icons) {
  const UINT dpi = this->dpi();
  for (auto [kind, metric] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
    if (HICON icon = icon_of_size(icons, ::GetSystemMetricsForDpi(metric, dpi))) {
      icons_.push_back(icon);
      ::SendMessageW(window_, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon));
    }
  }
}

LRESULT CALLBACK ShellWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Tasks still waiting when the window ends are dropped on its own thread.
  if (message == WM_NCDESTROY) take_tasks(window, true);
  auto* shell = reinterpret_cast<ShellWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (shell == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return shell->handle(message, wparam, lparam);
}

LRESULT ShellWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kTaskMessage:
      for (auto& task : take_tasks(window_, false)) task();
      return 0;
    case WM_TIMER: {
      auto timer = timers_.find(wparam);
      if (timer == timers_.end()) break;
      ::KillTimer(window_, wparam);
      auto task = std::move(timer->second);
      timers_.erase(timer);
      task();
      return 0;
    }
    case WM_SIZE:
      if (content_) content_->resize(client());
      // Told on a change only: every step of dragging the frame is a resize too.
      if (const bool minimised = wparam == SIZE_MINIMIZED; minimised != minimised_) {
        minimised_ = minimised;
        if (content_) content_->shown(!minimised);
      }
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (content_) content_->moved();
      break;
    case WM_SETFOCUS:
      // Activating the window gives it the focus (DefWindowProc on WM_ACTIVATE), and so does
      // anything else that hands it back: the content passes it on to what can take the keys.
      if (content_) content_->focused();
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      // Texts on the window's own background, not on a grey box of their own.
      ::SetBkColor(reinterpret_cast<HDC>(wparam), ::GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
    case WM_DESTROY:
      // The children are destroyed after this message: the content still has them now.
      if (content_) content_->closing();
      // Closing the window ends the loop, and with it the program.
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

void run_message_loop() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace platform::windows
