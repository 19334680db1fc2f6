// The window shell on Win32 and WebView2: the window "main" hosting a web view that fills it,
// or, where the page cannot be shown, the same window with plain texts that say why.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/windows/shell_internal.hpp"
#include "platform/windows/wide.hpp"

namespace platform::windows {
namespace {

// COM for the UI thread: the web view lives in a single-threaded apartment.
class Apartment {
 public:
  Apartment() : initialized_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~Apartment() {
    if (initialized_) ::CoUninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  bool initialized_;
};

// As in the Linux window: no developer tools, none of the browser's own keys (reload, print,
// find, zoom) and no browser context menu. Moving and editing keys, copy and paste among them,
// are not the browser's and keep working. A runtime older than the keys' setting keeps them.
// The page reaches the program through the invoke bridge alone: no object of the program's is
// handed to its scripts.
HRESULT turn_off_browser_features(ICoreWebView2& webview) {
  ComPtr<ICoreWebView2Settings> settings;
  HRESULT result = webview.get_Settings(&settings);
  if (SUCCEEDED(result) && !settings) result = E_POINTER;
  if (SUCCEEDED(result)) result = settings->put_AreDevToolsEnabled(FALSE);
  if (SUCCEEDED(result)) result = settings->put_AreDefaultContextMenusEnabled(FALSE);
  if (SUCCEEDED(result)) result = settings->put_AreHostObjectsAllowed(FALSE);
  ComPtr<ICoreWebView2Settings3> keys;
  if (SUCCEEDED(result) && SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                                              reinterpret_cast<void**>(keys.GetAddressOf()))))
    result = keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  return result;
}

// What brings the page back after one of the engine's processes ended, the lesser first.
enum class Recovery { None, Reload, Remake };

// As in the Linux window, only a process that has ended is replaced: the page's own (the page
// is loaded again) or the engine's (it closed the view, which is made anew). A page that is
// only unresponsive is reported again every few seconds until it answers, which may just mean
// the machine is busy: loading it again would lose what is typed into it. The engine brings
// its other helper processes back by itself.
Recovery recovery_for(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return Recovery::Remake;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return Recovery::Reload;
    default:
      return Recovery::None;
  }
}

// The web view in the window: the environment, its controller and the page.
class WebViewHost final : private WindowContent {
 public:
  WebViewHost(ShellWindow& window, const ShellConfig& config, InvokeHandler handler,
              EnvironmentFactory factory, std::chrono::milliseconds reload_pause)
      : window_(window),
        config_(config),
        factory_(std::move(factory)),
        reload_pause_(reload_pause),
        bridge_(window.handle(), std::move(handler)),
        start_uri_(std::wstring(kOrigin) + widen(config.start_page)) {}

  ~WebViewHost() { close(); }
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Asks for the environment; what follows comes through the callbacks, on this thread.
  void start() {
    attempt_ = std::make_shared<Attempt>();
    auto completed = make_com<EnvironmentCompleted>(
        [this, attempt = std::weak_ptr(attempt_)](HRESULT result, ICoreWebView2Environment* environment) {
          if (!attempt.expired()) on_environment(result, environment);
          return S_OK;
        });
    auto started = factory_.start(completed.Get());
    if (!started) return show_failure(page_failure(started.error()));
    if (FAILED(*started)) show_failure(engine_failure(*started, factory_.data_folder));
  }

 private:
  // One making of the view, from asking for the environment to closing the controller. The
  // engine completes its steps later, from the message loop: a completion for an attempt that
  // was given up (the view was closed or made anew, the window is gone) changes nothing.
  struct Attempt {};

  void on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr)
      return show_failure(engine_failure(FAILED(result) ? result : E_POINTER, factory_.data_folder));
    environment_ = environment;
    auto completed = make_com<ControllerCompleted>(
        [this, attempt = std::weak_ptr(attempt_)](HRESULT result, ICoreWebView2Controller* controller) {
          if (!attempt.expired()) {
            on_controller(result, controller);
          } else if (controller != nullptr) {
            // Made for a window or an attempt that is gone: nothing else would close it.
            controller->Close();
          }
          return S_OK;
        });
    if (HRESULT made = environment_->CreateCoreWebView2Controller(window_.handle(), completed.Get());
        FAILED(made))
      fail_step("making the web view", made);
  }

  void on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) return fail_step("making the web view", result);
    controller_ = controller;
    if (HRESULT got = controller_->get_CoreWebView2(&webview_); FAILED(got) || !webview_)
      return fail_step("making the web view", got);
    if (HRESULT set = set_up_webview(); FAILED(set)) return fail_step("setting up the web view", set);
    if (HRESULT served = serve_page(webview_, environment_, config_, events_); FAILED(served))
      return fail_step("serving the page", served);
    window_.fill(this);
    // The page is loaded only once the bridge script is sure to run in it.
    const HRESULT attached =
        bridge_.attach(webview_, [this, attempt = std::weak_ptr(attempt_)](HRESULT added) {
          if (attempt.expired()) return;
          if (FAILED(added)) return fail_step("adding the bridge script", added);
          load_start_page();
        });
    if (FAILED(attached)) fail_step("adding the bridge script", attached);
  }

  HRESULT set_up_webview() {
    if (HRESULT turned_off = turn_off_browser_features(*webview_.Get()); FAILED(turned_off))
      return turned_off;
    // The view stays on the program's own pages: the invoke bridge is meant for them only, and
    // a link or script of the page must not take the window to a foreign site.
    auto starting =
        make_com<NavigationStarting>([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          CoTaskText uri;
          if (FAILED(args->get_Uri(uri.out())) || !own_page(uri.view())) args->put_Cancel(TRUE);
          return S_OK;
        });
    auto new_window =
        make_com<NewWindowRequested>([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          return args->put_Handled(TRUE);
        });
    auto failed = make_com<ProcessFailed>([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
      COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
      if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) on_process_failed(kind);
      return S_OK;
    });
    HRESULT result = events_.add(webview_, &ICoreWebView2::add_NavigationStarting,
                                 &ICoreWebView2::remove_NavigationStarting, starting.Get());
    if (SUCCEEDED(result))
      result = events_.add(webview_, &ICoreWebView2::add_NewWindowRequested,
                           &ICoreWebView2::remove_NewWindowRequested, new_window.Get());
    if (SUCCEEDED(result))
      result = events_.add(webview_, &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
                           failed.Get());
    return result;
  }

  // The engine reports its processes' ends in no fixed order: the page's may come first and
  // the engine's while the reload waits, as when the runtime is updated or ended. A failure
  // that needs more than the recovery already waiting raises it; one that needs no more is
  // handled by it.
  void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    const Recovery needed = recovery_for(kind);
    if (needed <= recovery_) return;
    if (recovery_ == Recovery::None) window_.after(reload_pause_, [this] { recover(); });
    recovery_ = needed;
  }

  void recover() {
    switch (std::exchange(recovery_, Recovery::None)) {
      case Recovery::Reload:
        return load_start_page();
      case Recovery::Remake:
        close();
        return start();
      case Recovery::None:
        return;
    }
  }

  void load_start_page() {
    if (!webview_) return;
    if (HRESULT loaded = webview_->Navigate(start_uri_.c_str()); FAILED(loaded))
      fail_step("loading the page", loaded);
  }

  // The handlers are removed while the view still takes removals; then the view is closed. A
  // recovery still waiting is given up with it.
  void close() {
    attempt_.reset();
    recovery_ = Recovery::None;
    window_.fill(nullptr);
    bridge_.detach();
    events_.clear();
    if (controller_) controller_->Close();
    webview_.Reset();
    controller_.Reset();
    environment_.Reset();
  }

  void fail_step(std::string_view step, HRESULT result) {
    // A step that succeeded but gave nothing back failed all the same.
    show_failure(step_failure(step, FAILED(result) ? result : E_POINTER));
  }

  // Shown once: nothing brings the page back after that.
  void show_failure(std::string reason) {
    if (plain_text_) return;
    close();
    std::vector<std::string> lines = config_.plain_text ? config_.plain_text() : std::vector<std::string>();
    lines.push_back(std::move(reason));
    plain_text_ = std::make_unique<PlainText>(window_, std::move(lines));
  }

  void resize(RECT client) override {
    if (controller_) controller_->put_Bounds(client);
  }

  // Pop-ups of the page (the lists of its choices) are placed by where the window is.
  void moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  // Minimised, the view is hidden, and the engine slows the page's timers down.
  void shown(bool visible) override {
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }

  // The engine closes the view when its window is destroyed: it is closed first, while the
  // handlers can still be removed.
  void closing() override { close(); }

  // The window took the focus (it was activated, by Alt+Tab or a click on its frame or task
  // bar button): the keys go on to the page, to what had the focus in it before.
  void focused() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  ShellWindow& window_;
  const ShellConfig& config_;
  EnvironmentFactory factory_;
  const std::chrono::milliseconds reload_pause_;
  InvokeBridge bridge_;
  const std::wstring start_uri_;
  std::shared_ptr<Attempt> attempt_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  EventTokens events_;
  std::unique_ptr<PlainText> plain_text_;
  Recovery recovery_ = Recovery::None;
};

}  // namespace

Result<void> run_window(const ShellConfig& config, InvokeHandler handler,
                        const EnvironmentFactory& environment, std::chrono::milliseconds reload_pause) {
  Apartment apartment;
  auto window = ShellWindow::open(config);
  if (!window) return fail(window.error());
  WebViewHost host(**window, config, std::move(handler), environment, reload_pause);
  host.start();
  run_message_loop();
  return {};
}

}  // namespace platform::windows

namespace platform {

Result<void> run_shell(const ShellConfig& config, const SetupHook& setup, InvokeHandler handler) {
  // As on Linux: the server listens before the window is built, and every call the page makes
  // finds the program ready.
  if (auto ready = setup(); !ready) return ready;
  return windows::run_window(config, std::move(handler), windows::loader_environment(config));
}

}  // namespace platform
