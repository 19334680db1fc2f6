#include "webview_double.hpp"

#include <future>
#include <utility>

#include "platform/windows/shell_window.hpp"
#include "platform/windows/wide.hpp"

namespace webview_double {
namespace {

using platform::windows::ComObject;
using platform::windows::make_com;
using platform::windows::narrow;

// A text handed out as the engine does: the caller frees it with CoTaskMemFree.
HRESULT give_text(const std::wstring& text, LPWSTR* out) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

// Hands out a reference, as the engine's getters do.
template <class T, class Interface>
HRESULT hand_out(const ComPtr<T>& object, Interface** out) {
  *out = object.Get();
  if (*out != nullptr) (*out)->AddRef();
  return S_OK;
}

class ResponseDouble final
    : public ComObject<ICoreWebView2WebResourceResponseStub, IID_ICoreWebView2WebResourceResponse> {
 public:
  explicit ResponseDouble(Response response) : response(std::move(response)) {}
  const Response response;
};

std::string read_stream(IStream* stream) {
  std::string body;
  if (stream == nullptr) return body;
  char chunk[4096];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0) body.append(chunk, read);
  return body;
}

class RequestDouble final
    : public ComObject<ICoreWebView2WebResourceRequestStub, IID_ICoreWebView2WebResourceRequest> {
 public:
  explicit RequestDouble(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(uri_, uri); }

 private:
  std::wstring uri_;
};

class RequestArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgsStub,
                                           IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit RequestArgs(std::wstring uri) : request_(make_com<RequestDouble>(std::move(uri))) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    return hand_out(request_, request);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = response;
    return S_OK;
  }
  ICoreWebView2WebResourceResponse* response() const { return response_.Get(); }

 private:
  ComPtr<RequestDouble> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

class MessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgsStub,
                                           IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring message)
      : source_(std::move(source)), message_(std::move(message)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return give_text(source_, source); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
    return give_text(message_, message);
  }

 private:
  std::wstring source_;
  std::wstring message_;
};

class ProcessFailedArgs final
    : public ComObject<ICoreWebView2ProcessFailedEventArgsStub, IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class NavigationArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgsStub,
                                              IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    cancelled = cancel != FALSE;
    return S_OK;
  }
  bool cancelled = false;

 private:
  std::wstring uri_;
};

class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgsStub,
                                             IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    this->handled = handled != FALSE;
    return S_OK;
  }
  bool handled = false;
};

class Controller final : public ComObject<ICoreWebView2ControllerStub, IID_ICoreWebView2Controller> {
 public:
  Controller(Record& record, ComPtr<WebView> webview) : record_(record), webview_(std::move(webview)) {}
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    return hand_out(webview_, webview);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    record_.add("bounds " + std::to_string(bounds.right - bounds.left) + "x" +
                std::to_string(bounds.bottom - bounds.top));
    return S_OK;
  }
  // As the engine's: the view lets go of the program's handlers.
  HRESULT STDMETHODCALLTYPE Close() override {
    webview_->release_handlers();
    record_.add("close");
    return S_OK;
  }

 private:
  Record& record_;
  ComPtr<WebView> webview_;
};

}  // namespace

void Record::add(std::string event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

std::vector<std::string> Record::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::size_t Record::count(std::string_view prefix) const {
  std::size_t found = 0;
  for (const auto& event : events()) found += event.starts_with(prefix) ? 1 : 0;
  return found;
}

bool Record::wait_for(std::string_view prefix, std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
    std::size_t found = 0;
    for (const auto& event : events_) found += event.starts_with(prefix) ? 1 : 0;
    return found >= count;
  });
}

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  parent_ = parent;
  webview_ = make_com<WebView>(record_);
  auto controller = make_com<Controller>(record_, webview_);
  record_.add("controller");
  return handler->Invoke(S_OK, controller.Get());
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  auto made = make_com<ResponseDouble>(Response{status, headers ? headers : L"", read_stream(content)});
  return hand_out(made, response);
}

HWND Environment::parent() const {
  return parent_;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  script_ = script;
  record_.add("script");
  return handler->Invoke(S_OK, L"script-1");
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  record_.add("navigate " + narrow(uri));
  return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
  record_.add("post " + narrow(json));
  return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL) filters_.emplace_back(uri);
  return S_OK;
}

HRESULT WebView::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                          EventRegistrationToken*) {
  requested_ = handler;
  return S_OK;
}

HRESULT WebView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                        EventRegistrationToken*) {
  received_ = handler;
  return S_OK;
}

HRESULT WebView::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                        EventRegistrationToken*) {
  starting_ = handler;
  return S_OK;
}

HRESULT WebView::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                        EventRegistrationToken*) {
  new_window_ = handler;
  return S_OK;
}

HRESULT WebView::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken*) {
  failed_ = handler;
  return S_OK;
}

std::optional<Response> WebView::request(const std::wstring& uri) {
  auto args = make_com<RequestArgs>(uri);
  if (requested_) requested_->Invoke(this, args.Get());
  if (args->response() == nullptr) return std::nullopt;
  return static_cast<ResponseDouble*>(args->response())->response;
}

void WebView::post_message(const std::wstring& source, const std::wstring& message) {
  auto args = make_com<MessageArgs>(source, message);
  if (received_) received_->Invoke(this, args.Get());
}

void WebView::fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto args = make_com<ProcessFailedArgs>(kind);
  if (failed_) failed_->Invoke(this, args.Get());
}

bool WebView::navigation_allowed(const std::wstring& uri) {
  auto args = make_com<NavigationArgs>(uri);
  if (starting_) starting_->Invoke(this, args.Get());
  return !args->cancelled;
}

bool WebView::new_window_allowed() {
  auto args = make_com<NewWindowArgs>();
  if (new_window_) new_window_->Invoke(this, args.Get());
  return !args->handled;
}

void WebView::release_handlers() {
  requested_.Reset();
  received_.Reset();
  starting_.Reset();
  new_window_.Reset();
  failed_.Reset();
}

bool on_ui_thread(HWND window, const std::function<void()>& task) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // A task that cannot be posted is dropped, and its promise broken: the wait ends then too.
  platform::windows::post_task(window, [&task, done] {
    task();
    done->set_value();
  });
  try {
    finished.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace webview_double
