#pragma once
// Internals of the Windows shell, shared by its source files and its tests only.

#include <windows.h>

#include <shlobj.h>

#include <chrono>
#include <cstdint>
#include <functional>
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
// security policy as response headers; a key that is not there is answered 404. The handler
// stays in `events`; `config` must outlive it.
HRESULT serve_page(const ComPtr<ICoreWebView2>& webview, const ComPtr<ICoreWebView2Environment>& environment,
                   const ShellConfig& config, EventTokens& events);

// The page's `shell.invoke`: the bridge script posts each call as JSON text, {"document": key,
// "id": id, "name": name, "args": args}, where key is the document's own random key; the call
// goes to the handler on the UI thread, and its answer, {"document": key, "id": id, "ok": true,
// "value": v} or the same with "ok": false and "error": text, comes back with
// PostWebMessageAsJson, on the UI thread whichever thread answered. An answer reaches only the
// document that made the call: once the view has loaded another document, the answers still
// owed to the one before are dropped here, and the script settles only answers that carry its
// own key. None goes to a view whose address is not one of the program's own pages.
class InvokeBridge {
 public:
  InvokeBridge(HWND window, InvokeHandler handler) : window_(window), handler_(std::move(handler)) {}
  InvokeBridge(const InvokeBridge&) = delete;
  InvokeBridge& operator=(const InvokeBridge&) = delete;

  // Takes the calls of `webview` and adds the bridge script to every document it loads;
  // `added` runs once the script is in place, and is where the page may be loaded.
  HRESULT attach(const ComPtr<ICoreWebView2>& webview, std::function<void(HRESULT)> added);
  // Lets go of the view; answers still owed to its document are dropped.
  void detach();

 private:
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void answer(std::uint64_t document, const std::wstring& message);

  HWND window_;
  InvokeHandler handler_;
  ComPtr<ICoreWebView2> webview_;
  EventTokens events_;
  // Counts the documents the views have loaded: the one now shown is the last.
  std::uint64_t document_ = 0;
};

// Static texts, one line below the other, filling the window: what it shows when the page
// cannot be shown.
class PlainText final : public WindowContent {
 public:
  PlainText(ShellWindow& window, std::vector<std::string> lines);
  ~PlainText();
  PlainText(const PlainText&) = delete;
  PlainText& operator=(const PlainText&) = delete;

  void resize(RECT client) override;

 private:
  ShellWindow& window_;
  std::vector<HWND> labels_;
  HFONT font_ = nullptr;
  UINT font_dpi_ = 0;
};

// The last line of the plain texts, which says why the page is not shown: `reason` says what
// failed.
std::string page_failure(std::string_view reason);
// ... when `step` failed with `result`.
std::string step_failure(std::string_view step, HRESULT result);
// ... when starting the web engine failed with `result`: the runtime may be missing, or its
// data folder `data_folder` may not be usable.
std::string engine_failure(HRESULT result, std::string_view data_folder);

// The page runs in processes of the web engine's. Should one that the window needs end, the
// window would show its last picture for good while the program runs on; the page is loaded
// anew, or the whole view made anew, after this pause, which keeps a page that brings its
// process down at once from keeping the machine busy.
inline constexpr std::chrono::milliseconds kReloadPause{1000};

// Runs the window with the web view that `environment` makes, or with the plain text where it
// makes none, until the window is closed.
Result<void> run_window(const ShellConfig& config, InvokeHandler handler,
                        const EnvironmentFactory& environment,
                        std::chrono::milliseconds reload_pause = kReloadPause);

// How the user's local application-data folder is found: SHGetKnownFolderPath's way.
using KnownFolderLookup = HRESULT(WINAPI*)(REFKNOWNFOLDERID folder, DWORD flags, HANDLE token, PWSTR* path);

// The web engine's environment from WebView2Loader.dll beside the program, loaded when first
// asked for; its own data go to the user's local application data, in `config.identifier`,
// which `find_folder` finds.
EnvironmentFactory loader_environment(const ShellConfig& config,
                                      KnownFolderLookup find_folder = &::SHGetKnownFolderPath);

}  // namespace platform::windows
