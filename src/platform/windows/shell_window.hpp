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

// What fills a ShellWindow, told of the window's changes on its thread.
class WindowContent {
 public:
  // The client area is now `client`; also told when the content is put in.
  virtual void resize(RECT client) = 0;
  // The window moved on the screen.
  virtual void moved() {}
  // The window got the keyboard focus, which the content may take on.
  virtual void focused() {}
  // The window was minimised (false) or shown again (true); also told when the content is put in.
  virtual void shown(bool /*visible*/) {}
  // The window is being destroyed: what the content keeps in it is let go while it still exists.
  virtual void closing() {}

 protected:
  ~WindowContent() = default;
};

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

  // What fills the window from now on; nullptr for nothing. It is told of the client area and
  // whether the window is minimised at once, and of the focus if the window has it.
  void fill(WindowContent* content);

  // See post_task.
  void post(std::function<void()> task) const { post_task(window_, std::move(task)); }

  // Runs `task` on the window's thread once `delay` has passed; with no delay, after what is
  // already posted to the window.
  void after(std::chrono::milliseconds delay, std::function<void()> task);

 private:
  ShellWindow() = default;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void set_icons(std::span<const EmbeddedFile> icons);

  HWND window_ = nullptr;
  WindowContent* content_ = nullptr;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR next_timer_ = 1;
  bool minimised_ = false;
  std::vector<HICON> icons_;
};

// Runs the calling thread's message loop until the window is closed.
void run_message_loop();

}  // namespace platform::windows
