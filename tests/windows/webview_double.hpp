#pragma once
// A test double of the web engine, made of the SDK's own interfaces (webview2_stubs.hpp), that
// behaves as the engine's documentation says where the shell depends on it:
// - what the engine completes later (the environment, the controller, an added script, a
//   navigation) it completes from the UI thread's message loop, after the call has returned;
// - Close ends the view: the view lets go of its handlers, and every later call fails with
//   HRESULT_FROM_WIN32(ERROR_INVALID_STATE), as after the engine's own process ended;
// - a navigation that the shell lets go on makes a new document, which runs the scripts whose
//   adding had completed when the navigation was asked for, and gets the messages posted while
//   it is shown; a page process that ends leaves an error page in its place;
// - requests reach the shell's handler only through a filter that matches their address and
//   resource context;
// - a call from another thread than the view's is refused with RPC_E_WRONG_THREAD;
// - the controller puts a window of its own into its parent window, and the view is closed
//   when that window goes with its parent.
// It records what the shell asks of it; the test reads the record from any thread and acts as
// the page and the engine would through the view's own methods, on the UI thread.

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows/com_object.hpp"
#include "webview2_stubs.hpp"

namespace webview_double {

using platform::windows::ComPtr;

// What the shell did, in order: "environment", "controller", "script", "navigate URI",
// "reload", "document N", "post N JSON" (to document N; "-" when no document was shown),
// "bounds WxH", "visible true" or "visible false", "moved", "focus", "close", "add EVENT",
// "remove EVENT", and "refused: CALL from another thread"; and what the engine did of its own:
// "gone with its window". Guarded for the test's thread.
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

// A response made by CreateWebResourceResponse, as the shell left it.
struct Response {
  int status = 0;
  std::wstring headers;
  std::string body;
};

// One document the view loaded.
struct Document {
  int number = 0;
  std::wstring uri;
  bool error_page = false;
  std::vector<std::wstring> scripts;  // the added scripts it ran, in order
  std::vector<std::string> messages;  // what the shell posted to it, as JSON text
};

// The view's settings, as the shell left them; the engine's defaults at first.
struct Settings {
  bool dev_tools = true;
  bool context_menus = true;
  bool browser_keys = true;
  bool host_objects = true;
};

// How the engine answers the making of the view.
struct Behaviour {
  HRESULT start = S_OK;          // what asking for the environment returns; a failure completes nothing
  HRESULT environment = S_OK;    // what the environment's completion brings
  HRESULT controller = S_OK;     // what the controller's completion brings
  bool hold_controller = false;  // the controller's completion waits for complete_held_controller()
};

// The UI thread's share of the engine: the message loop its completions come from.
class Engine {
 public:
  explicit Engine(Record& record);  // on the UI thread
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Record& record() const { return record_; }
  // Runs `task` from the UI thread's message loop, after what was posted before it.
  void later(std::function<void()> task);
  // Whether the caller is on the UI thread; records the refusal when not.
  bool on_ui_thread(std::string_view call) const;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void run_tasks();

  Record& record_;
  const DWORD ui_thread_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

class WebView;

// The double of ICoreWebView2Environment: one controller and view per call.
class Environment final
    : public platform::windows::ComObject<ICoreWebView2EnvironmentStub, IID_ICoreWebView2Environment> {
 public:
  Environment(Record& record, Behaviour behaviour);

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override;

  // What the factory does: gives what asking returns and completes later, per the behaviour.
  HRESULT start(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed);
  // Completes the controller held back by the behaviour, now (on the UI thread).
  void complete_held_controller();

  // The view of the last controller made (on the UI thread only).
  WebView* webview() const { return webview_.Get(); }

 private:
  std::shared_ptr<Engine> engine_;
  const Behaviour behaviour_;
  ComPtr<WebView> webview_;
  std::function<void()> held_controller_;
};

// Keeps the handlers of one event, under tokens of their own.
template <class Handler>
class Handlers {
 public:
  void add(ComPtr<Handler> handler, EventRegistrationToken* token) {
    token->value = ++last_token_;
    handlers_.emplace_back(token->value, std::move(handler));
  }
  bool remove(EventRegistrationToken token) {
    return std::erase_if(handlers_, [&](const auto& entry) { return entry.first == token.value; }) > 0;
  }
  // Calls every handler, also when one of them removes itself.
  template <class... Args>
  void raise(Args... args) const {
    const auto handlers = handlers_;
    for (const auto& entry : handlers) entry.second->Invoke(args...);
  }
  void clear() { handlers_.clear(); }

 private:
  std::vector<std::pair<std::int64_t, ComPtr<Handler>>> handlers_;
  std::int64_t last_token_ = 0;
};

// The double of ICoreWebView2 with its settings.
class WebView final : public platform::windows::ComObject<ICoreWebView2Stub, IID_ICoreWebView2> {
 public:
  explicit WebView(std::shared_ptr<Engine> engine);

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE Reload() override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override;
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;

  // The engine's and the page's doings; on the UI thread only.
  // The page asks for `uri` in `context`; gives the response the shell put, if a filter let
  // the request reach it.
  std::optional<Response> request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
  // The page at `source` posts `message` (text) through chrome.webview.postMessage.
  void post_message(const std::wstring& source, const std::wstring& message);
  // The user reloads the page (F5, where the shell leaves the browser's keys on).
  void reload();
  // The view's address turns to `uri` while the document shown stays: what the engine reports
  // of a navigation before the new document's content comes.
  void change_source(const std::wstring& uri);
  void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  // Whether the shell lets a navigation to `uri` go on.
  bool navigation_allowed(const std::wstring& uri);
  // Whether the shell lets the page open a window of its own.
  bool new_window_allowed();

  const std::vector<Document>& documents() const { return documents_; }
  Settings settings() const;
  std::vector<std::wstring> filters() const;

  // The view's closed state, which Close and the end of the engine's process bring.
  bool closed() const { return closed_; }
  void close();

 private:
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };
  template <class Handler>
  HRESULT add(const char* event, Handlers<Handler>& handlers, Handler* handler,
              EventRegistrationToken* token);
  template <class Handler>
  HRESULT remove(const char* event, Handlers<Handler>& handlers, EventRegistrationToken token);
  bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;
  void begin_navigation(const std::wstring& uri, const std::vector<std::wstring>& scripts);
  void open_document(const std::wstring& uri, bool error_page, const std::vector<std::wstring>& scripts);

  std::shared_ptr<Engine> engine_;
  ComPtr<ICoreWebView2Settings3> settings_;
  bool closed_ = false;
  std::vector<Filter> filters_;
  std::vector<std::wstring> scripts_;
  std::vector<Document> documents_;
  bool document_shown_ = false;  // whether the last document is still there
  std::wstring source_ = L"about:blank";
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> requested_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> received_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> loading_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> failed_;
};

// Runs `task` on the thread of `window` and waits for it; false when the window is gone.
bool on_ui_thread(HWND window, const std::function<void()>& task);

}  // namespace webview_double
