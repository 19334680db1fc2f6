// The window shell on Win32 and WebView2: the window "main" hosting a web view that fills it,
// or, where the web engine's runtime cannot be had, the same window with plain texts.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/shell_internal.hpp"
#include "platform/windows/wide.hpp"

namespace platform::windows {
namespace {

// The page runs in processes of the web engine's. Should one end unexpectedly, the window would
// show its last picture for good while the program runs on; the page is loaded anew instead.
// The short pause keeps a page that brings its process down at once from keeping the machine
// busy.
constexpr std::chrono::milliseconds kReloadPause{1000};

constexpr const char* kNeedsRuntime = "The settings page needs the Microsoft Edge WebView2 Runtime.";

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

// The web view in the window: the environment, its controller and the page.
class WebViewHost {
 public:
  WebViewHost(ShellWindow& window, const ShellConfig& config, InvokeHandler handler,
              EnvironmentFactory factory)
      : window_(window),
        config_(config),
        factory_(std::move(factory)),
        bridge_(window.handle(), std::move(handler)),
        start_uri_(std::wstring(kOrigin) + widen(config.start_page)) {}

  ~WebViewHost() { close(); }
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Asks for the environment; what follows comes through the callbacks, on this thread.
  void start() {
    auto completed =
        make_com<EnvironmentCompleted>([this](HRESULT result, ICoreWebView2Environment* environment) {
          return on_environment(result, environment);
        });
    if (FAILED(factory_(completed.Get()))) show_plain_text();
  }

 private:
  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
      show_plain_text();
      return S_OK;
    }
    environment_ = environment;
    auto completed =
        make_com<ControllerCompleted>([this](HRESULT result, ICoreWebView2Controller* controller) {
          return on_controller(result, controller);
        });
    if (FAILED(environment_->CreateCoreWebView2Controller(window_.handle(), completed.Get())))
      show_plain_text();
    return S_OK;
  }

  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    controller_ = controller;
    if (FAILED(result) || !controller_ || FAILED(controller_->get_CoreWebView2(&webview_)) || !webview_ ||
        FAILED(watch_webview()) || FAILED(serve_page(webview_.Get(), environment_, config_))) {
      show_plain_text();
      return S_OK;
    }
    window_.fill([this](RECT client) {
      if (controller_) controller_->put_Bounds(client);
    });
    // The page is loaded only once the bridge script is sure to run in it.
    const HRESULT attached = bridge_.attach(webview_, [this](HRESULT added) {
      if (FAILED(added)) return show_plain_text();
      load_start_page();
    });
    if (FAILED(attached)) show_plain_text();
    return S_OK;
  }

  HRESULT watch_webview() {
    EventRegistrationToken token{};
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
    HRESULT result = webview_->add_NavigationStarting(starting.Get(), &token);
    if (SUCCEEDED(result)) result = webview_->add_NewWindowRequested(new_window.Get(), &token);
    if (SUCCEEDED(result)) result = webview_->add_ProcessFailed(failed.Get(), &token);
    return result;
  }

  // A page process that ended or hangs takes the page with it: the page is loaded again. When
  // the engine's own process ends, the whole view is gone and is made anew.
  void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (recovering_) return;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      recovering_ = true;
      window_.after(kReloadPause, [this] {
        recovering_ = false;
        close();
        start();
      });
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
               kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      recovering_ = true;
      window_.after(kReloadPause, [this] {
        recovering_ = false;
        load_start_page();
      });
    }
  }

  void load_start_page() {
    if (webview_ && FAILED(webview_->Navigate(start_uri_.c_str()))) show_plain_text();
  }

  void close() {
    window_.fill(nullptr);
    if (controller_) controller_->Close();
    webview_.Reset();
    controller_.Reset();
    environment_.Reset();
  }

  // Shown once: nothing brings the page back after that.
  void show_plain_text() {
    if (plain_text_) return;
    close();
    std::vector<std::string> lines = config_.plain_text ? config_.plain_text() : std::vector<std::string>();
    lines.emplace_back(kNeedsRuntime);
    plain_text_ = std::make_unique<PlainText>(window_, std::move(lines));
  }

  ShellWindow& window_;
  const ShellConfig& config_;
  EnvironmentFactory factory_;
  InvokeBridge bridge_;
  const std::wstring start_uri_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webview_;
  std::unique_ptr<PlainText> plain_text_;
  bool recovering_ = false;
};

}  // namespace

Result<void> run_window(const ShellConfig& config, InvokeHandler handler,
                        const EnvironmentFactory& environment) {
  Apartment apartment;
  auto window = ShellWindow::open(config);
  if (!window) return fail(window.error());
  WebViewHost host(**window, config, std::move(handler), environment);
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
