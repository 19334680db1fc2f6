// The Windows shell's window and web view host, driven through the SDK's interfaces by a test
// double of the web engine (webview_double.hpp) in place of the loader's environment. Each test
// runs the real window and message loop on the test's main thread and a scenario on a thread of
// its own, which acts as the engine's page would and ends by asking the window to close.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/embedded.hpp"
#include "bridge/runtime.hpp"
#include "platform/windows/invoke_bridge_script.hpp"
#include "platform/windows/shell_internal.hpp"
#include "platform/windows/wide.hpp"
#include "support/temp_dir.hpp"
#include "webview_double.hpp"

namespace {

using nlohmann::json;
using platform::windows::ComPtr;
using platform::windows::EnvironmentFactory;
using platform::windows::make_com;
using platform::windows::narrow;
using platform::windows::widen;
using testing::HasSubstr;
using testing::StartsWith;
using webview_double::Environment;
using webview_double::on_ui_thread;
using webview_double::Record;

// Not the program's title: the program's window may be open at the same time, in another test.
constexpr const char* kTitle = "Web view host test";
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:;";
constexpr const wchar_t* kStartPage = L"https://ririv.localhost/index.html";
constexpr const char* kToken = "WVHOST23";

std::string page_file(std::string_view key) {
  for (const auto& file : app::page_files()) {
    if (file.key == key) return {file.stored.begin(), file.stored.end()};
  }
  return {};
}

// The shell's window, from the thread that made it.
HWND window_of_this_thread() {
  HWND found = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND window, LPARAM data) {
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Where the window's loop runs the calls of the page.
struct Seen {
  std::atomic<int> calls{0};
  std::atomic<int> calls_off_the_ui_thread{0};
};

class Shell : public testing::Test {
 protected:
  Shell() {
    config::BridgeConfig initial;
    initial.token = kToken;
    initial.port = 17811;
    initial.printers = {{"receipt", "Till", config::Path{(dir_ / "receipts.bin").string()}}};
    config::ScaleConfig scale;
    scale.name = "Deli";
    scale.link = config::Simulator{355};
    initial.scale = scale;
    state_ = {std::make_shared<Guarded<config::BridgeConfig>>(std::move(initial)),
              std::make_shared<Guarded<server::JobLog>>(), dir_ / "ririv-uvezuz.json"};
    config_ = {.label = "main",
               .title = kTitle,
               .width = 720,
               .height = 640,
               .page = app::page_files(),
               .start_page = "/index.html",
               .content_security_policy = kPolicy,
               .icons = app::icon_files(),
               .identifier = "com.rorirevi.ririvuvezuz.tests",
               .plain_text = [] {
                 return std::vector<std::string>{"Pairing code: WVHOST23", "Address: here"};
               }};
  }

  // The double's environment, made anew at each call as the engine's would be.
  EnvironmentFactory double_environment() {
    return [this](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
      environment_ = make_com<Environment>(record_);
      return completed->Invoke(S_OK, environment_.Get());
    };
  }

  // Runs the window with `environment` on this thread and `scenario` on another; the window is
  // closed when the scenario ends. Gives whether the window's run succeeded.
  bool run(const EnvironmentFactory& environment, const std::function<void()>& scenario) {
    const DWORD ui_thread = ::GetCurrentThreadId();
    auto handler = [this, ui_thread](std::string_view name, json args, platform::Responder responder) {
      ++seen_.calls;
      if (::GetCurrentThreadId() != ui_thread) ++seen_.calls_off_the_ui_thread;
      return app::invoke_handler(state_, runtime_.io().get_executor(), name, std::move(args),
                                 std::move(responder));
    };
    // The window exists once the shell asks for the environment.
    auto noted = [this, &environment](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
      window_ = window_of_this_thread();
      record_.add("environment");
      return environment(completed);
    };
    std::thread driver([&] {
      if (record_.wait_for("environment")) scenario();
      if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    });
    auto ran = platform::windows::run_window(config_, handler, noted);
    driver.join();
    EXPECT_TRUE(ran) << ran.error();
    return ran.has_value();
  }

  bool ui(const std::function<void()>& task) { return on_ui_thread(window_, task); }

  // The view of the last environment; on the UI thread only.
  webview_double::WebView& webview() { return *environment_->webview(); }

  test_support::TempDir dir_;
  app::AppState state_;
  runtime::Runtime runtime_;
  platform::ShellConfig config_;
  Record record_;
  ComPtr<Environment> environment_;
  std::atomic<HWND> window_ = nullptr;
  Seen seen_;
};

TEST_F(Shell, OpensTheWindowMainAtItsLogicalSizeFilledByTheView) {
  RECT client{};
  UINT dpi = 0;
  std::string bounds;
  wchar_t type[64] = {};
  wchar_t title[64] = {};
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("navigate"));
    ASSERT_TRUE(ui([&] {
      ::GetClientRect(window_, &client);
      dpi = ::GetDpiForWindow(window_);
      ::GetClassNameW(window_, type, std::size(type));
      ::GetWindowTextW(window_, title, std::size(title));
    }));
    for (const auto& event : record_.events()) {
      if (event.starts_with("bounds")) bounds = event;
    }
  });
  EXPECT_EQ(std::wstring(type), L"main");
  EXPECT_EQ(narrow(title), kTitle);
  ASSERT_NE(dpi, 0u);
  EXPECT_EQ(client.right, ::MulDiv(720, static_cast<int>(dpi), 96));
  EXPECT_EQ(client.bottom, ::MulDiv(640, static_cast<int>(dpi), 96));
  EXPECT_EQ(bounds, "bounds " + std::to_string(client.right) + "x" + std::to_string(client.bottom));
}

struct Served {
  const char* name;
  const wchar_t* uri;
  int status;
  const char* key;   // the page file whose bytes are served; none for a 404
  const char* type;  // the Content-Type
};

TEST_F(Shell, ServesThePageFromMemoryWithItsTypeAndPolicy) {
  const Served table[] = {
      {"StartPage", kStartPage, 200, "/index.html", "text/html; charset=utf-8"},
      {"Script", L"https://ririv.localhost/app.js", 200, "/app.js", "text/javascript; charset=utf-8"},
      {"Styles", L"https://ririv.localhost/style.css", 200, "/style.css", "text/css; charset=utf-8"},
      {"WithQuery", L"https://ririv.localhost/scale.js?v=2#top", 200, "/scale.js",
       "text/javascript; charset=utf-8"},
      {"Missing", L"https://ririv.localhost/missing.js", 404, nullptr, nullptr},
  };
  std::vector<std::wstring> filters;
  std::vector<std::optional<webview_double::Response>> responses;
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("navigate"));
    ASSERT_TRUE(ui([&] {
      filters = webview().filters();
      for (const auto& served : table) responses.push_back(webview().request(served.uri));
    }));
  });
  EXPECT_THAT(record_.events(), testing::Contains("navigate " + narrow(kStartPage)));
  EXPECT_EQ(filters, std::vector<std::wstring>{L"https://ririv.localhost/*"});
  ASSERT_EQ(responses.size(), std::size(table));
  for (std::size_t i = 0; i < responses.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    ASSERT_TRUE(responses[i]);
    EXPECT_EQ(responses[i]->status, table[i].status);
    if (table[i].key == nullptr) continue;
    EXPECT_EQ(responses[i]->body, page_file(table[i].key));
    const std::string headers = narrow(responses[i]->headers);
    EXPECT_THAT(headers, HasSubstr(std::string("Content-Type: ") + table[i].type));
    EXPECT_THAT(headers, HasSubstr(std::string("Content-Security-Policy: ") + kPolicy));
  }
}

TEST_F(Shell, AddsTheBridgeScriptBeforeThePageLoads) {
  std::wstring script;
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("navigate"));
    ASSERT_TRUE(ui([&] { script = webview().script(); }));
  });
  const auto events = record_.events();
  const auto added = std::find(events.begin(), events.end(), "script");
  const auto loaded =
      std::find_if(events.begin(), events.end(), [](auto& e) { return e.starts_with("navigate"); });
  EXPECT_LT(added, loaded);
  const auto& file = platform::windows::invoke_bridge_files().front();
  EXPECT_EQ(narrow(script), std::string(file.stored.begin(), file.stored.end()));
  EXPECT_THAT(narrow(script), HasSubstr("chrome.webview"));
}

TEST_F(Shell, KeepsTheViewOnTheProgramsOwnPages) {
  std::vector<bool> allowed;
  bool new_window = true;
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("navigate"));
    ASSERT_TRUE(ui([&] {
      for (const wchar_t* uri :
           {kStartPage, L"https://ririv.localhost/other.html", L"https://example.com/",
            L"https://ririv.localhost.example.com/", L"https://ririv.localhost", L"about:blank"}) {
        allowed.push_back(webview().navigation_allowed(uri));
      }
      new_window = webview().new_window_allowed();
    }));
  });
  EXPECT_EQ(allowed, (std::vector<bool>{true, true, false, false, false, false}));
  EXPECT_FALSE(new_window);
}

// One call posted by the page and what the program answers.
struct PostedCall {
  const char* name;
  json call;                       // {"name": ..., "args": ...}; the id is added
  bool ok;                         // resolved or rejected
  testing::Matcher<json> payload;  // the value or the error text
};

void PrintTo(const PostedCall& call, std::ostream* out) {
  *out << call.name;
}

MATCHER_P(HasMember, key_value, "") {
  return arg.is_object() && arg.contains(key_value.first) && arg[key_value.first] == key_value.second;
}

bool is_pairing_code(const json& value) {
  return value.is_string() && value.get<std::string>().size() == 8 && value != kToken;
}

class PostedCalls : public Shell, public testing::WithParamInterface<PostedCall> {};

TEST_P(PostedCalls, GetTheDispatchersAnswerWithTheirId) {
  const auto& c = GetParam();
  json message = c.call;
  message["id"] = 41;
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("navigate"));
    ASSERT_TRUE(ui([&] { webview().post_message(kStartPage, widen(message.dump())); }));
    ASSERT_TRUE(record_.wait_for("post ")) << "no answer";
  });
  std::string posted;
  for (const auto& event : record_.events()) {
    if (event.starts_with("post ")) posted = event.substr(5);
  }
  const json answer = json::parse(posted);
  EXPECT_EQ(answer["id"], 41);
  EXPECT_EQ(answer["ok"], c.ok) << posted;
  EXPECT_THAT(answer[c.ok ? "value" : "error"], c.payload) << posted;
  EXPECT_EQ(record_.count("post "), 1u);
  EXPECT_EQ(seen_.calls_off_the_ui_thread, 0);
}

const json kScaleInfo =
    json::parse(R"({"capabilities":{"clear_tare":true,"stable_flag":true,"tare":true,"zero":true},)"
                R"("name":"Deli","ok":true,"protocol":"simulator"})");

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, PostedCalls,
    testing::Values(
        PostedCall{"Status",
                   {{"name", "status"}, {"args", json::object()}},
                   true,
                   testing::AllOf(HasMember(std::pair{"token", json(kToken)}),
                                  HasMember(std::pair{"port", json(17811)}))},
        PostedCall{"SaveSettings",
                   {{"name", "save_settings"},
                    {"args", {{"printers", json::array()}, {"allowedOrigins", {"https://shop.example"}}}}},
                   true,
                   testing::Eq(json(nullptr))},
        PostedCall{"SaveFiscal",
                   {{"name", "save_fiscal"}, {"args", {{"fiscal", nullptr}}}},
                   true,
                   testing::Eq(json(nullptr))},
        PostedCall{"SaveScale",
                   {{"name", "save_scale"}, {"args", json::object()}},
                   true,
                   testing::Eq(json(nullptr))},
        PostedCall{"NewPairingCode", {{"name", "new_pairing_code"}}, true, testing::Truly(is_pairing_code)},
        PostedCall{"FiscalStatusAnsweredOnTheRuntime",
                   {{"name", "fiscal_status"}},
                   false,
                   testing::Eq(json("no_fiscal_printer"))},
        PostedCall{"ScaleReadAnsweredFromTheBlockingPool",
                   {{"name", "scale_read"}},
                   true,
                   HasMember(std::pair{"grams", json(355)})},
        PostedCall{"ScaleActionAnsweredFromTheBlockingPool",
                   {{"name", "scale_action"}, {"args", {{"action", "info"}}}},
                   true,
                   testing::Eq(kScaleInfo)},
        PostedCall{"TestPrintAnsweredOnTheRuntime",
                   {{"name", "test_print"}, {"args", {{"role", "kitchen"}}}},
                   true,
                   testing::Eq(json(1))},
        PostedCall{
            "UnknownCommand", {{"name", "Status"}}, false, testing::Eq(json("command Status not found"))},
        PostedCall{"UnreadableArguments",
                   {{"name", "save_fiscal"}, {"args", {{"fiscal", {1}}}}},
                   false,
                   testing::Truly([](const json& error) {
                     return error.is_string() && error.get<std::string>().starts_with(
                                                     "command save_fiscal: argument fiscal cannot be read: ");
                   })},
        PostedCall{"ArgumentsThatAreNoObject",
                   {{"name", "test_print"}, {"args", "raw bytes"}},
                   false,
                   testing::Eq(json("command test_print: argument role cannot be read: expected an object of "
                                    "arguments, found string"))},
        PostedCall{"NoCommandNamed",
                   {{"args", json::object()}},
                   false,
                   testing::Eq(json("the call names no command"))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Shell, TakesCallsFromTheProgramsOwnPagesOnly) {
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("navigate"));
    ASSERT_TRUE(ui([&] {
      webview().post_message(L"https://example.com/", LR"({"id":1,"name":"status","args":{}})");
      webview().post_message(kStartPage, LR"({"id":2,"name":"status","args":{}})");
    }));
    ASSERT_TRUE(record_.wait_for("post "));
  });
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(record_.count("post "), 1u);
  EXPECT_THAT(record_.events(), testing::Contains(StartsWith(R"(post {"id":2,"ok":true,)")));
}

struct Failure {
  const char* name;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  std::size_t environments;  // made in all, the first included
};

void PrintTo(const Failure& failure, std::ostream* out) {
  *out << failure.name;
}

class ProcessFailures : public Shell, public testing::WithParamInterface<Failure> {};

TEST_P(ProcessFailures, LoadThePageAgain) {
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("navigate"));
    ASSERT_TRUE(ui([&] { webview().fail_process(GetParam().kind); }));
    ASSERT_TRUE(record_.wait_for("navigate", 2)) << "the page was not loaded again";
  });
  EXPECT_EQ(record_.count("environment"), GetParam().environments);
  EXPECT_EQ(record_.count("navigate " + narrow(kStartPage)), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProcessFailures,
    testing::Values(Failure{"PageProcessEnded", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 1},
                    Failure{"PageProcessHangs", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
                            1},
                    Failure{"EngineEnded", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Shell, ClosingTheWindowEndsTheLoopAndClosesTheView) {
  EXPECT_TRUE(run(double_environment(), [&] { ASSERT_TRUE(record_.wait_for("navigate")); }));
  EXPECT_FALSE(::IsWindow(window_));
  EXPECT_EQ(record_.count("close"), 1u);
}

// The window's static texts, in order.
std::vector<std::string> texts_of(HWND window) {
  std::vector<std::string> texts;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM data) {
        wchar_t text[512];
        const int length = ::GetWindowTextW(child, text, static_cast<int>(std::size(text)));
        reinterpret_cast<std::vector<std::string>*>(data)->push_back(narrow(std::wstring_view(text, length)));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

struct NoRuntime {
  const char* name;
  std::function<EnvironmentFactory(const platform::ShellConfig&)> environment;
};

void PrintTo(const NoRuntime& no_runtime, std::ostream* out) {
  *out << no_runtime.name;
}

class WithoutRuntime : public Shell, public testing::WithParamInterface<NoRuntime> {};

TEST_P(WithoutRuntime, TheWindowShowsPlainText) {
  std::vector<std::string> texts;
  run(GetParam().environment(config_), [&] { ui([&] { texts = texts_of(window_); }); });
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Pairing code: WVHOST23", "Address: here",
                                      "The settings page needs the Microsoft Edge WebView2 Runtime."}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WithoutRuntime,
    testing::Values(
        // The test programs have no WebView2Loader.dll beside them.
        NoRuntime{"LoaderMissing",
                  [](const auto& config) { return platform::windows::loader_environment(config); }},
        NoRuntime{"EnvironmentRefused",
                  [](const auto&) -> EnvironmentFactory {
                    return [](auto*) { return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); };
                  }},
        NoRuntime{"EnvironmentFailsLater",
                  [](const auto&) -> EnvironmentFactory {
                    return [](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
                      completed->Invoke(E_FAIL, nullptr);
                      return S_OK;
                    };
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
