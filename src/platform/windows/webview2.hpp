#pragma once
// The web view's interfaces, from the WebView2 SDK that the build restores, and the
// callbacks the shell hands them.

#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/result.hpp"
#include "platform/windows/com_object.hpp"

namespace platform::windows {

using EnvironmentCompleted = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                      ICoreWebView2Environment*>;
using ControllerCompleted = Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                     ICoreWebView2Controller*>;
using ScriptAdded =
    Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
             IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ResourceRequested =
    Callback<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
             ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived =
    Callback<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
             ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using ProcessFailed =
    Callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
             ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using NavigationStarting =
    Callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
             ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    Callback<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
             ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ContentLoading =
    Callback<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
             ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;

// Where the web engine comes from. `start` starts making its environment, which `completed`
// then receives on the UI thread with the outcome; it gives what starting it returned (S_OK or
// the failure), or, when the engine cannot even be asked, the text that says why.
// `data_folder` is the folder the engine keeps its data in, which the window names when the
// engine fails there. The program's own goes through the loader DLL; the tests hand in a double.
struct EnvironmentFactory {
  std::function<Result<HRESULT>(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed)> start;
  std::string data_folder;
};

// Handlers added to the events of web view objects, each removed again when its owner lets go:
// the view must not call into an owner that is gone, and after the view is closed it takes no
// removal any more.
class EventTokens {
 public:
  EventTokens() = default;
  ~EventTokens() { clear(); }
  EventTokens(const EventTokens&) = delete;
  EventTokens& operator=(const EventTokens&) = delete;

  // Adds `handler` through `add` and keeps its token for `remove`.
  template <class Source, class Handler>
  HRESULT add(const ComPtr<Source>& source,
              HRESULT (STDMETHODCALLTYPE Source::*add)(Handler*, EventRegistrationToken*),
              HRESULT (STDMETHODCALLTYPE Source::*remove)(EventRegistrationToken),
              std::type_identity_t<Handler>* handler) {
    EventRegistrationToken token{};
    const HRESULT result = (source.Get()->*add)(handler, &token);
    if (SUCCEEDED(result))
      removals_.emplace_back([source, remove, token] { (source.Get()->*remove)(token); });
    return result;
  }

  // Removes every handler, the last added first.
  void clear() {
    while (!removals_.empty()) {
      auto remove = std::move(removals_.back());
      removals_.pop_back();
      remove();
    }
  }

 private:
  std::vector<std::function<void()>> removals_;
};

// A text the web view gives out, freed with CoTaskMemFree.
struct CoTaskText {
  LPWSTR text = nullptr;
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText() { ::CoTaskMemFree(text); }
  LPWSTR* out() { return &text; }
  std::wstring_view view() const { return text ? std::wstring_view(text) : std::wstring_view(); }
};

}  // namespace platform::windows
