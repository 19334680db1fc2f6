#include "webview_double.hpp"

#include <algorithm>
#include <future>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/windows/shell_window.hpp"
#include "platform/windows/wide.hpp"

namespace webview_double {
namespace {

using platform::windows::ComObject;
using platform::windows::make_com;
using platform::windows::narrow;

// What every call on a closed view gets.
const HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// What the engine answers a call before doing it: a refusal off its UI thread, then a failure
// once the view is closed; S_OK where the call may go on.
HRESULT refusal(const Engine& engine, std::string_view call, bool closed = false) {
  if (!engine.on_ui_thread(call)) return RPC_E_WRONG_THREAD;
  return closed ? kClosed : S_OK;
}

// Wakes the engine's window for its waiting tasks.
constexpr UINT kTaskMessage = WM_APP + 7;
constexpr const wchar_t* kEngineClass = L"WebView double engine";
constexpr const wchar_t* kViewClass = L"WebView double view";

// A window of the double's class `name`, which `procedure` runs, in `parent`; its user data is
// `owner`.
HWND make_window(const wchar_t* name, WNDPROC procedure, DWORD style, HWND parent, void* owner) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = procedure;
  type.hInstance = ::GetModuleHandleW(nullptr);
  type.lpszClassName = name;
  // Registered by the first window of the class; the later ones find it there.
  ::RegisterClassExW(&type);
  HWND window = ::CreateWindowExW(0, name, L"", style, 0, 0, 0, 0, parent, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  return window;
}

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

// The engine's match of a filter: "*" stands for any run of characters, "?" for exactly one,
// and a backslash takes the next "*" or "?" as it is; the whole address must match.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == L'*') {
    for (std::size_t skipped = 0; skipped <= text.size(); ++skipped) {
      if (wildcard_match(pattern.substr(1), text.substr(skipped))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern.front() == L'?') return wildcard_match(pattern.substr(1), text.substr(1));
  if (pattern.front() == L'\\' && pattern.size() > 1 && (pattern[1] == L'*' || pattern[1] == L'?')) {
    pattern.remove_prefix(1);
  }
  return pattern.front() == text.front() && wildcard_match(pattern.substr(1), text.substr(1));
}

// Event arguments answer on the engine's UI thread only, as the view itself does.
class OnUiThread {
 protected:
  explicit OnUiThread(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
  HRESULT refused(std::string_view call) const { return refusal(*engine_, call); }

 private:
  std::shared_ptr<Engine> engine_;
};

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
    : public ComObject<ICoreWebView2WebResourceRequestStub, IID_ICoreWebView2WebResourceRequest>,
      private OnUiThread {
 public:
  RequestDouble(std::shared_ptr<Engine> engine, std::wstring uri)
      : OnUiThread(std::move(engine)), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (HRESULT denied = refused("get_Uri"); FAILED(denied)) return denied;
    return give_text(uri_, uri);
  }

 private:
  std::wstring uri_;
};

class RequestArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgsStub,
                                           IID_ICoreWebView2WebResourceRequestedEventArgs>,
                          private OnUiThread {
 public:
  RequestArgs(std::shared_ptr<Engine> engine, std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : OnUiThread(engine), request_(make_com<RequestDouble>(engine, std::move(uri))), context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (HRESULT denied = refused("get_Request"); FAILED(denied)) return denied;
    return hand_out(request_, request);
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (HRESULT denied = refused("get_ResourceContext"); FAILED(denied)) return denied;
    *context = context_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (HRESULT denied = refused("put_Response"); FAILED(denied)) return denied;
    response_ = response;
    return S_OK;
  }
  ICoreWebView2WebResourceResponse* response() const { return response_.Get(); }

 private:
  ComPtr<RequestDouble> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

class MessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgsStub,
                                           IID_ICoreWebView2WebMessageReceivedEventArgs>,
                          private OnUiThread {
 public:
  MessageArgs(std::shared_ptr<Engine> engine, std::wstring source, std::wstring message)
      : OnUiThread(std::move(engine)), source_(std::move(source)), message_(std::move(message)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    if (HRESULT denied = refused("get_Source"); FAILED(denied)) return denied;
    return give_text(source_, source);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
    if (HRESULT denied = refused("TryGetWebMessageAsString"); FAILED(denied)) return denied;
    return give_text(message_, message);
  }

 private:
  std::wstring source_;
  std::wstring message_;
};

class ProcessFailedArgs final
    : public ComObject<ICoreWebView2ProcessFailedEventArgsStub, IID_ICoreWebView2ProcessFailedEventArgs>,
      private OnUiThread {
 public:
  ProcessFailedArgs(std::shared_ptr<Engine> engine, COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : OnUiThread(std::move(engine)), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    if (HRESULT denied = refused("get_ProcessFailedKind"); FAILED(denied)) return denied;
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class NavigationArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgsStub,
                                              IID_ICoreWebView2NavigationStartingEventArgs>,
                             private OnUiThread {
 public:
  NavigationArgs(std::shared_ptr<Engine> engine, std::wstring uri)
      : OnUiThread(std::move(engine)), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    if (HRESULT denied = refused("get_Uri"); FAILED(denied)) return denied;
    return give_text(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    if (HRESULT denied = refused("put_Cancel"); FAILED(denied)) return denied;
    cancelled = cancel != FALSE;
    return S_OK;
  }
  bool cancelled = false;

 private:
  std::wstring uri_;
};

class ContentLoadingArgs final
    : public ComObject<ICoreWebView2ContentLoadingEventArgsStub, IID_ICoreWebView2ContentLoadingEventArgs>,
      private OnUiThread {
 public:
  ContentLoadingArgs(std::shared_ptr<Engine> engine, bool error_page)
      : OnUiThread(std::move(engine)), error_page_(error_page) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override {
    if (HRESULT denied = refused("get_IsErrorPage"); FAILED(denied)) return denied;
    *error_page = error_page_ ? TRUE : FALSE;
    return S_OK;
  }

 private:
  bool error_page_;
};

class NewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgsStub,
                                             IID_ICoreWebView2NewWindowRequestedEventArgs>,
                            private OnUiThread {
 public:
  explicit NewWindowArgs(std::shared_ptr<Engine> engine) : OnUiThread(std::move(engine)) {}
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    if (HRESULT denied = refused("put_Handled"); FAILED(denied)) return denied;
    this->handled = handled != FALSE;
    return S_OK;
  }
  bool handled = false;
};

// The view's settings object, which also answers for the settings interfaces it extends.
class SettingsDouble final : public ComObject<ICoreWebView2Settings3Stub, IID_ICoreWebView2Settings3> {
  using Base = ComObject<ICoreWebView2Settings3Stub, IID_ICoreWebView2Settings3>;

 public:
  explicit SettingsDouble(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object != nullptr &&
        (IsEqualIID(iid, IID_ICoreWebView2Settings) || IsEqualIID(iid, IID_ICoreWebView2Settings2))) {
      *object = static_cast<ICoreWebView2Settings3*>(this);
      AddRef();
      return S_OK;
    }
    return Base::QueryInterface(iid, object);
  }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* value) override {
    return get("get_AreDevToolsEnabled", values.dev_tools, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    return put("put_AreDevToolsEnabled", values.dev_tools, value);
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* value) override {
    return get("get_AreDefaultContextMenusEnabled", values.context_menus, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
    return put("put_AreDefaultContextMenusEnabled", values.context_menus, value);
  }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* value) override {
    return get("get_AreHostObjectsAllowed", values.host_objects, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override {
    return put("put_AreHostObjectsAllowed", values.host_objects, value);
  }
  HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* value) override {
    return get("get_AreBrowserAcceleratorKeysEnabled", values.browser_keys, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
    return put("put_AreBrowserAcceleratorKeysEnabled", values.browser_keys, value);
  }

  Settings values;

 private:
  HRESULT get(std::string_view call, bool setting, BOOL* value) const {
    if (HRESULT refused = refusal(*engine_, call); FAILED(refused)) return refused;
    *value = setting ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT put(std::string_view call, bool& setting, BOOL value) const {
    if (HRESULT refused = refusal(*engine_, call); FAILED(refused)) return refused;
    setting = value != FALSE;
    return S_OK;
  }

  std::shared_ptr<Engine> engine_;
};

// The controller puts a window of its own into its parent, as the engine does, and closes the
// view when that window is destroyed with its parent.
class Controller final : public ComObject<ICoreWebView2ControllerStub, IID_ICoreWebView2Controller> {
 public:
  Controller(std::shared_ptr<Engine> engine, ComPtr<WebView> webview)
      : engine_(std::move(engine)), webview_(std::move(webview)) {}
  ~Controller() override { let_go_of_window(); }

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    if (HRESULT refused = refusal(*engine_, "get_CoreWebView2", webview_->closed()); FAILED(refused))
      return refused;
    return hand_out(webview_, webview);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    return note("put_Bounds", "bounds " + std::to_string(bounds.right - bounds.left) + "x" +
                                  std::to_string(bounds.bottom - bounds.top));
  }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (HRESULT refused = refusal(*engine_, "get_IsVisible", webview_->closed()); FAILED(refused))
      return refused;
    *visible = visible_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    const HRESULT noted = note("put_IsVisible", visible ? "visible true" : "visible false");
    if (SUCCEEDED(noted)) visible_ = visible != FALSE;
    return noted;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    return note("MoveFocus", "focus");
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return note("NotifyParentWindowPositionChanged", "moved");
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (HRESULT refused = refusal(*engine_, "Close", webview_->closed()); FAILED(refused)) return refused;
    let_go_of_window();
    webview_->close();
    engine_->record().add("close");
    return S_OK;
  }

  // Puts the controller's window into `parent`, unless the parent is gone already.
  void enter(HWND parent) {
    if (!::IsWindow(parent)) return;
    window_ = make_window(kViewClass, &Controller::procedure, WS_CHILD, parent, this);
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* controller = reinterpret_cast<Controller*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_DESTROY && controller != nullptr) controller->destroyed_with_parent();
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  // As the engine's: the view goes with the window it was put in.
  void destroyed_with_parent() {
    window_ = nullptr;
    if (webview_->closed()) return;
    webview_->close();
    engine_->record().add("gone with its window");
  }

  void let_go_of_window() {
    if (window_ == nullptr) return;
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(std::exchange(window_, nullptr));
  }

  HRESULT note(std::string_view call, std::string event) {
    if (HRESULT refused = refusal(*engine_, call, webview_->closed()); FAILED(refused)) return refused;
    engine_->record().add(std::move(event));
    return S_OK;
  }

  std::shared_ptr<Engine> engine_;
  ComPtr<WebView> webview_;
  HWND window_ = nullptr;
  bool visible_ = true;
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
  const auto all = events();
  return static_cast<std::size_t>(std::count_if(
      all.begin(), all.end(), [&](const std::string& event) { return event.starts_with(prefix); }));
}

bool Record::wait_for(std::string_view prefix, std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
    return static_cast<std::size_t>(
               std::count_if(events_.begin(), events_.end(),
                             [&](const std::string& event) { return event.starts_with(prefix); })) >= count;
  });
}

Engine::Engine(Record& record) : record_(record), ui_thread_(::GetCurrentThreadId()) {
  window_ = make_window(kEngineClass, &Engine::procedure, 0, HWND_MESSAGE, this);
}

Engine::~Engine() {
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
}

void Engine::later(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ::PostMessageW(window_, kTaskMessage, 0, 0);
}

bool Engine::on_ui_thread(std::string_view call) const {
  if (::GetCurrentThreadId() == ui_thread_) return true;
  record_.add("refused: " + std::string(call) + " from another thread");
  return false;
}

LRESULT CALLBACK Engine::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* engine = reinterpret_cast<Engine*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message != kTaskMessage || engine == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  engine->run_tasks();
  return 0;
}

void Engine::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

Environment::Environment(Record& record, Behaviour behaviour)
    : engine_(std::make_shared<Engine>(record)), behaviour_(behaviour) {}

HRESULT Environment::start(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
  if (FAILED(behaviour_.start)) return behaviour_.start;
  engine_->later([self = ComPtr<Environment>(this),
                  completed = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(completed)] {
    const HRESULT result = self->behaviour_.environment;
    completed->Invoke(result, SUCCEEDED(result) ? self.Get() : nullptr);
  });
  return S_OK;
}

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (HRESULT refused = refusal(*engine_, "CreateCoreWebView2Controller"); FAILED(refused)) return refused;
  engine_->record().add("controller");
  webview_ = make_com<WebView>(engine_);
  std::function<void()> complete =
      [handler = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(handler),
       controller = make_com<Controller>(engine_, webview_), parent, result = behaviour_.controller] {
        if (SUCCEEDED(result)) controller->enter(parent);
        handler->Invoke(result, SUCCEEDED(result) ? controller.Get() : nullptr);
      };
  if (behaviour_.hold_controller) {
    held_controller_ = std::move(complete);
  } else {
    engine_->later(std::move(complete));
  }
  return S_OK;
}

void Environment::complete_held_controller() {
  if (auto complete = std::exchange(held_controller_, {})) complete();
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
  if (HRESULT refused = refusal(*engine_, "CreateWebResourceResponse"); FAILED(refused)) return refused;
  auto made = make_com<ResponseDouble>(Response{status, headers ? headers : L"", read_stream(content)});
  return hand_out(made, response);
}

WebView::WebView(std::shared_ptr<Engine> engine)
    : engine_(engine), settings_(make_com<SettingsDouble>(std::move(engine))) {}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  if (HRESULT refused = refusal(*engine_, "get_Settings", closed_); FAILED(refused)) return refused;
  return hand_out(settings_, settings);
}

Settings WebView::settings() const {
  return static_cast<SettingsDouble*>(settings_.Get())->values;
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (HRESULT refused = refusal(*engine_, "AddScriptToExecuteOnDocumentCreated", closed_); FAILED(refused))
    return refused;
  engine_->record().add("script");
  // The script runs in the documents made once it has been added.
  engine_->later(
      [self = ComPtr<WebView>(this), script = std::wstring(script),
       handler = ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(handler)] {
        if (self->closed_) return;
        self->scripts_.push_back(script);
        handler->Invoke(S_OK, std::to_wstring(self->scripts_.size()).c_str());
      });
  return S_OK;
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  if (HRESULT refused = refusal(*engine_, "Navigate", closed_); FAILED(refused)) return refused;
  engine_->record().add("navigate " + narrow(uri));
  // The scripts whose adding has completed by now are sure to run in the document; one still
  // being added may come too late for it.
  engine_->later([self = ComPtr<WebView>(this), uri = std::wstring(uri), scripts = scripts_] {
    self->begin_navigation(uri, scripts);
  });
  return S_OK;
}

HRESULT WebView::Reload() {
  if (HRESULT refused = refusal(*engine_, "Reload", closed_); FAILED(refused)) return refused;
  engine_->record().add("reload");
  reload();
  return S_OK;
}

HRESULT WebView::get_Source(LPWSTR* uri) {
  if (HRESULT refused = refusal(*engine_, "get_Source", closed_); FAILED(refused)) return refused;
  return give_text(source_, uri);
}

void WebView::change_source(const std::wstring& uri) {
  source_ = uri;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
  if (HRESULT refused = refusal(*engine_, "PostWebMessageAsJson", closed_); FAILED(refused)) return refused;
  const std::string text = narrow(json);
  if (!nlohmann::json::accept(text)) return E_INVALIDARG;
  // To the document shown now, whichever it is.
  if (!document_shown_) {
    engine_->record().add("post - " + text);
    return S_OK;
  }
  auto& document = documents_.back();
  document.messages.push_back(text);
  engine_->record().add("post " + std::to_string(document.number) + " " + text);
  return S_OK;
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (HRESULT refused = refusal(*engine_, "AddWebResourceRequestedFilter", closed_); FAILED(refused))
    return refused;
  filters_.push_back({uri ? uri : L"", context});
  return S_OK;
}

std::vector<std::wstring> WebView::filters() const {
  std::vector<std::wstring> uris;
  for (const auto& filter : filters_) uris.push_back(filter.uri);
  return uris;
}

template <class Handler>
HRESULT WebView::add(const char* event, Handlers<Handler>& handlers, Handler* handler,
                     EventRegistrationToken* token) {
  if (HRESULT refused = refusal(*engine_, std::string("add_") + event, closed_); FAILED(refused))
    return refused;
  if (handler == nullptr || token == nullptr) return E_POINTER;
  handlers.add(ComPtr<Handler>(handler), token);
  engine_->record().add(std::string("add ") + event);
  return S_OK;
}

template <class Handler>
HRESULT WebView::remove(const char* event, Handlers<Handler>& handlers, EventRegistrationToken token) {
  if (HRESULT refused = refusal(*engine_, std::string("remove_") + event, closed_); FAILED(refused))
    return refused;
  if (!handlers.remove(token)) return E_INVALIDARG;
  engine_->record().add(std::string("remove ") + event);
  return S_OK;
}

HRESULT WebView::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                          EventRegistrationToken* token) {
  return add("WebResourceRequested", requested_, handler, token);
}

HRESULT WebView::remove_WebResourceRequested(EventRegistrationToken token) {
  return remove("WebResourceRequested", requested_, token);
}

HRESULT WebView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                        EventRegistrationToken* token) {
  return add("WebMessageReceived", received_, handler, token);
}

HRESULT WebView::remove_WebMessageReceived(EventRegistrationToken token) {
  return remove("WebMessageReceived", received_, token);
}

HRESULT WebView::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                        EventRegistrationToken* token) {
  return add("NavigationStarting", starting_, handler, token);
}

HRESULT WebView::remove_NavigationStarting(EventRegistrationToken token) {
  return remove("NavigationStarting", starting_, token);
}

HRESULT WebView::add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                    EventRegistrationToken* token) {
  return add("ContentLoading", loading_, handler, token);
}

HRESULT WebView::remove_ContentLoading(EventRegistrationToken token) {
  return remove("ContentLoading", loading_, token);
}

HRESULT WebView::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                        EventRegistrationToken* token) {
  return add("NewWindowRequested", new_window_, handler, token);
}

HRESULT WebView::remove_NewWindowRequested(EventRegistrationToken token) {
  return remove("NewWindowRequested", new_window_, token);
}

HRESULT WebView::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                   EventRegistrationToken* token) {
  return add("ProcessFailed", failed_, handler, token);
}

HRESULT WebView::remove_ProcessFailed(EventRegistrationToken token) {
  return remove("ProcessFailed", failed_, token);
}

bool WebView::filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
  // Filters see the address without its fragment.
  const std::wstring_view address = std::wstring_view(uri).substr(0, uri.find(L'#'));
  return std::any_of(filters_.begin(), filters_.end(), [&](const Filter& filter) {
    return (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
           wildcard_match(filter.uri, address);
  });
}

std::optional<Response> WebView::request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (!filtered(uri, context)) return std::nullopt;
  auto args = make_com<RequestArgs>(engine_, uri, context);
  requested_.raise(this, args.Get());
  if (args->response() == nullptr) return std::nullopt;
  return static_cast<ResponseDouble*>(args->response())->response;
}

void WebView::post_message(const std::wstring& source, const std::wstring& message) {
  auto args = make_com<MessageArgs>(engine_, source, message);
  received_.raise(this, args.Get());
}

void WebView::reload() {
  if (closed_ || documents_.empty()) return;
  engine_->later([self = ComPtr<WebView>(this), uri = documents_.back().uri, scripts = scripts_] {
    self->begin_navigation(uri, scripts);
  });
}

void WebView::begin_navigation(const std::wstring& uri, const std::vector<std::wstring>& scripts) {
  if (closed_) return;
  auto args = make_com<NavigationArgs>(engine_, uri);
  starting_.raise(this, args.Get());
  if (!args->cancelled) open_document(uri, false, scripts);
}

void WebView::open_document(const std::wstring& uri, bool error_page,
                            const std::vector<std::wstring>& scripts) {
  const int number = static_cast<int>(documents_.size()) + 1;
  documents_.push_back({number, uri, error_page, scripts, {}});
  document_shown_ = true;
  source_ = uri;
  engine_->record().add("document " + std::to_string(number));
  auto args = make_com<ContentLoadingArgs>(engine_, error_page);
  loading_.raise(this, args.Get());
}

void WebView::fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // The page's process took its document with it; the engine shows an error page instead.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED && document_shown_) {
    document_shown_ = false;
    engine_->later([self = ComPtr<WebView>(this), uri = documents_.back().uri] {
      if (!self->closed_) self->open_document(uri, true, self->scripts_);
    });
  }
  auto args = make_com<ProcessFailedArgs>(engine_, kind);
  failed_.raise(this, args.Get());
  // Without the engine's own process the whole view is closed.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) close();
}

bool WebView::navigation_allowed(const std::wstring& uri) {
  auto args = make_com<NavigationArgs>(engine_, uri);
  starting_.raise(this, args.Get());
  return !args->cancelled;
}

bool WebView::new_window_allowed() {
  auto args = make_com<NewWindowArgs>(engine_);
  new_window_.raise(this, args.Get());
  return !args->handled;
}

// As the engine's: the view lets go of the program's handlers, and its document is gone.
void WebView::close() {
  closed_ = true;
  document_shown_ = false;
  requested_.clear();
  received_.clear();
  starting_.clear();
  loading_.clear();
  new_window_.clear();
  failed_.clear();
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
