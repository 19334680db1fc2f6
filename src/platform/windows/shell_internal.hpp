#pragma once
// Internals of the Windows shell, shared by its source files and its tests only.

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "platform/windows/shell_window.hpp"
#include "platform/windows/webview2.hpp"

namespace platform::windows {

// The origin the page is served under. The host name never reaches a name server: every
// request under it is answered from the program's memory.
inline constexpr std::wstring_view kOrigin = L"https://ririv.localhost";

// Whether `uri` is one of the program's own pages.
bool own_page(std::wstring_view uri);

// Answers every request of `webview` under kOrigin with `config.page`, with the page's type and
// security policy as response headers; a key that is not there is answered 404. `config` must
// outlive `webview`.
HRESULT serve_page(ICoreWebView2* webview, const ComPtr<ICoreWebView2Environment>& environment,
                   const ShellConfig& config);

// The page's `shell.invoke`: the bridge script posts each call with an id over
// chrome.webview.postMessage; the call goes to the handler on the UI thread, and its answer,
// {"id": id, "ok": true, "value": v} or {"id": id, "ok": false, "error": text}, comes back with
// PostWebMessageAsJson, on the UI thread whichever thread answered.
class InvokeBridge {
 public:
  InvokeBridge(HWND window, InvokeHandler handler) : window_(window), handler_(std::move(handler)) {}
  InvokeBridge(const InvokeBridge&) = delete;
  InvokeBridge& operator=(const InvokeBridge&) = delete;

  // Takes the calls of `webview` and adds the bridge script to every document it loads;
  // `added` runs once the script is in place, and is where the page may be loaded.
  HRESULT attach(const ComPtr<ICoreWebView2>& webview, std::function<void(HRESULT)> added);

 private:
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void answer(const std::wstring& message);

  HWND window_;
  InvokeHandler handler_;
  ComPtr<ICoreWebView2> webview_;
};

// Static texts, one line below the other, filling the window: what it shows when the page
// cannot be shown.
class PlainText {
 public:
  PlainText(ShellWindow& window, std::vector<std::string> lines);
  ~PlainText();
  PlainText(const PlainText&) = delete;
  PlainText& operator=(const PlainText&) = delete;

 private:
  void lay_out(RECT client);

  ShellWindow& window_;
  std::vector<HWND> labels_;
  HFONT font_ = nullptr;
  UINT font_dpi_ = 0;
};

// Runs the window with the web view that `environment` makes, or with the plain text where it
// makes none, until the window is closed.
Result<void> run_window(const ShellConfig& config, InvokeHandler handler,
                        const EnvironmentFactory& environment);

// The web engine's environment from WebView2Loader.dll beside the program, loaded when first
// asked for; its own data go to the user's local application data, in `config.identifier`.
EnvironmentFactory loader_environment(const ShellConfig& config);

}  // namespace platform::windows
