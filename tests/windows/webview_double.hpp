#pragma once
// A test double of the web engine, made of the SDK's own interfaces (webview2_stubs.hpp): an
// environment that makes one controller and web view per call, and records what the shell asks
// of them. The shell calls it on its UI thread; the test reads the record from any thread and
// fires the view's events through fire().

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/com_object.hpp"
#include "webview2_stubs.hpp"

namespace webview_double {

using platform::windows::ComPtr;

// A response made by CreateWebResourceResponse, as the shell left it.
struct Response {
  int status = 0;
  std::wstring headers;
  std::string body;
};

// What the shell did, in order: "environment", "controller", "script", "navigate URI",
// "post JSON", "bounds", "close". Guarded for the test's thread.
class Record {
 public:
  void add(std::string event);
  std::vector<std::string> events() const;
  // Waits up to a minute for `count` events that start with `prefix`; false when they did not come.
  bool wait_for(std::string_view prefix, std::size_t count = 1) const;
  std::size_t count(std::string_view prefix) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
};

class WebView;

// The double of ICoreWebView2Environment. Its controllers complete at once, with their view.
class Environment final
    : public platform::windows::ComObject<ICoreWebView2EnvironmentStub, IID_ICoreWebView2Environment> {
 public:
  explicit Environment(Record& record) : record_(record) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override;

  // The window of the last controller made, and its view (on the UI thread only).
  HWND parent() const;
  WebView* webview() const { return webview_.Get(); }

 private:
  Record& record_;
  std::atomic<HWND> parent_ = nullptr;
  ComPtr<WebView> webview_;
};

// The double of ICoreWebView2: keeps the handlers the shell adds and records its calls.
class WebView final : public platform::windows::ComObject<ICoreWebView2Stub, IID_ICoreWebView2> {
 public:
  explicit WebView(Record& record) : record_(record) {}

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override;

  // Events as the engine would raise them; on the UI thread only.
  // The page asks for `uri`; gives the response the shell put, if any.
  std::optional<Response> request(const std::wstring& uri);
  // The page at `source` posts `message` (text) through chrome.webview.postMessage.
  void post_message(const std::wstring& source, const std::wstring& message);
  void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // Whether the shell lets a navigation to `uri` go on.
  bool navigation_allowed(const std::wstring& uri);
  // Whether the shell lets the page open a window of its own.
  bool new_window_allowed();

  std::vector<std::wstring> filters() const { return filters_; }
  std::wstring script() const { return script_; }
  void release_handlers();

 private:
  Record& record_;
  std::vector<std::wstring> filters_;
  std::wstring script_;
  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> requested_;
  ComPtr<ICoreWebView2WebMessageReceivedEventHandler> received_;
  ComPtr<ICoreWebView2NavigationStartingEventHandler> starting_;
  ComPtr<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  ComPtr<ICoreWebView2ProcessFailedEventHandler> failed_;
};

// Runs `task` on the thread of `window` and waits for it; false when the window is gone.
bool on_ui_thread(HWND window, const std::function<void()>& task);

}  // namespace webview_double
