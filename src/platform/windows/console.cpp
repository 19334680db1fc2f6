#include "platform/console.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/wide.hpp"

namespace platform {
namespace {

// Manual reset: once asked to stop, the program stays stopping.
HANDLE stop_requested() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_event(DWORD event) {
  ::SetEvent(stop_requested());
  // Closing the console, logging off and shutting down end the process as soon as this
  // returns; waiting here leaves the program's own end to its main thread.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void print_line(std::string_view text) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::string line(text);
  line.push_back('\n');
  DWORD mode = 0;
  DWORD written = 0;
  // A console takes UTF-16 whatever its code page; a pipe or file gets the UTF-8 bytes.
  if (::GetConsoleMode(out, &mode)) {
    const std::wstring wide = windows::widen(line);
    ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  } else {
    ::WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
}

void wait_for_stop() {
  const HANDLE stop = stop_requested();
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
  ::WaitForSingleObject(stop, INFINITE);
}

}  // namespace platform
