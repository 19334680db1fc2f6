// Finds the program's window "main" from another process, as a user's desktop would.
//   window_probe show TITLE   waits up to 120 s for the window with its texts, then prints
//                             "client WxH" and each of its texts on a line of its own
//   window_probe close TITLE  asks the window to close, as its close button does
// Exits 1 when there is no such window.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/windows/wide.hpp"

namespace {

using platform::windows::narrow;
using platform::windows::widen;

std::vector<std::string> texts_of(HWND window) {
  std::vector<std::string> texts;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM data) {
        // WM_GETTEXT crosses to the window's own process.
        wchar_t text[1024];
        const auto length =
            ::SendMessageW(child, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
        reinterpret_cast<std::vector<std::string>*>(data)->push_back(
            narrow(std::wstring_view(text, static_cast<std::size_t>(length))));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// The window once it shows its texts; none after a generous wait.
HWND wait_for_window(const std::wstring& title) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < end) {
    HWND window = ::FindWindowW(L"main", title.c_str());
    if (window != nullptr && !texts_of(window).empty()) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_probe show|close TITLE\n");
    return 2;
  }
  const std::string_view action = argv[1];
  const std::wstring title = widen(argv[2]);
  if (action == "close") {
    HWND window = ::FindWindowW(L"main", title.c_str());
    return window != nullptr && ::PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  HWND window = wait_for_window(title);
  if (window == nullptr) return 1;
  RECT client{};
  ::GetClientRect(window, &client);
  std::printf("client %ldx%ld\n", client.right, client.bottom);
  for (const auto& text : texts_of(window)) std::printf("%s\n", text.c_str());
  return 0;
}
