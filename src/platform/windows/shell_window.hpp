#pragma once
// The Windows shell's one top-level window and the message loop that runs it. Everything the
// window holds runs on the thread that made it; other threads reach it through post().

#include <windows.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "platform/shell.hpp"

namespace platform::windows {

// Runs `task` on the thread of `window` (a ShellWindow's), from its message loop; callable from
// any thread. A task for a window that is gone is dropped.
void post_task(HWND window, std::function<void()> task);

class ShellWindow {
 public:
  // Makes the window `config.label`, titled `config.title`, with a client area of
  // `config.width` x `config.height` logical pixels at its monitor's scale, and shows it.
  static Result<std::unique_ptr<ShellWindow>> open(const ShellConfig& config);

  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  HWND handle() const { return window_; }
  UINT dpi() const;
  RECT client() const;

  // What fills the window now: told of every change of the client area, and at once.
  void fill(std::function<void(RECT client)> resize);

  // See post_task.
  void post(std::function<void()> task) const { post_task(window_, std::move(task)); }

  // Runs `task` on the window's thread once `delay` has passed.
  void after(std::chrono::milliseconds delay, std::function<void()> task);

 private:
  ShellWindow() = default;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void set_icons(std::span<const EmbeddedFile> icons);

  HWND window_ = nullptr;
  std::function<void(RECT)> resize_;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = 1;
  std::vector<HICON> icons_;
};

// Runs the calling thread's message loop until the window is closed.
void run_message_loop();

}  // namespace platform::windows
