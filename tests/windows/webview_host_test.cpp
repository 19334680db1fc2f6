// The Windows shell's window and web view host, driven through the SDK's interfaces by a test
// double of the web engine (webview_double.hpp) in place of the loader's environment. Each test
// runs the real window and message loop on the test's main thread and a scenario on a thread of
// its own, which acts as the engine's page would and ends by asking the window to close.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/embedded.hpp"
#include "bridge/runtime.hpp"
#include "platform/io_error.hpp"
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
using webview_double::Behaviour;
using webview_double::Document;
using webview_double::Environment;
using webview_double::on_ui_thread;
using webview_double::Record;

// Not the program's title: the program's window may be open at the same time, in another test.
constexpr const char* kTitle = "Web view host test";
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:;";
constexpr const wchar_t* kStartPage = L"https://ririv.localhost/index.html";
constexpr const char* kToken = "WVHOST23";
// Where the double's engine keeps its data, as the window names it.
constexpr const char* kDataFolder = R"(C:\users\shop\AppData\Local\com.rorirevi.ririvuvezuz.tests\WebView2)";
// A command the tests answer themselves, whenever they choose.
constexpr const char* kHeld = "held";

std::string page_file(std::string_view key) {
  for (const auto& file : app::page_files()) {
    if (file.key == key) return {file.stored.begin(), file.stored.end()};
  }
  return {};
}

// A call as the bridge script posts it.
std::wstring call_text(std::string_view document, int id, std::string_view name, json args = json::object()) {
  return widen(json{{"document", document}, {"id", id}, {"name", name}, {"args", std::move(args)}}.dump());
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

// Where the window's loop runs the calls of the page, and where their answers come from.
struct Seen {
  std::atomic<int> calls{0};
  std::atomic<int> calls_off_the_ui_thread{0};
  std::atomic<int> answers_off_the_ui_thread{0};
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
  EnvironmentFactory double_environment(Behaviour behaviour = {}) {
    return {[this, behaviour](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
              environment_ = make_com<Environment>(record_, behaviour);
              return Result<HRESULT>(environment_->start(completed));
            },
            kDataFolder};
  }

  // The program's commands, besides kHeld, whose responder the test keeps. The answers are
  // passed on unchanged, noting the thread they come from.
  bool handle(DWORD ui_thread, std::string_view name, json args, platform::Responder responder) {
    ++seen_.calls;
    if (::GetCurrentThreadId() != ui_thread) ++seen_.calls_off_the_ui_thread;
    if (name == kHeld) {
      held_ = std::move(responder);
      return true;
    }
    // A command that is not taken is rejected by the shell, not by this responder's end.
    auto taken = std::make_shared<std::atomic<bool>>(true);
    platform::Responder noted(std::string(name),
                              [this, ui_thread, responder, taken](bool ok, std::string payload) {
                                if (!*taken) return;
                                if (::GetCurrentThreadId() != ui_thread) ++seen_.answers_off_the_ui_thread;
                                if (ok) {
                                  responder.resolve_ordered(nlohmann::ordered_json::parse(payload));
                                } else {
                                  responder.reject(std::move(payload));
                                }
                              });
    *taken = app::invoke_handler(state_, runtime_.io().get_executor(), name, std::move(args), noted);
    return *taken;
  }

  // Runs the window with `environment` on this thread and `scenario` on another; the window is
  // closed when the scenario ends. The page is loaded anew `reload_pause` after its process
  // ended, at once by default. Gives whether the window's run succeeded.
  bool run(const EnvironmentFactory& environment, const std::function<void()>& scenario,
           std::chrono::milliseconds reload_pause = std::chrono::milliseconds(0)) {
    const DWORD ui_thread = ::GetCurrentThreadId();
    auto handler = [this, ui_thread](std::string_view name, json args, platform::Responder responder) {
      return handle(ui_thread, name, std::move(args), std::move(responder));
    };
    // The window exists once the shell asks for the environment.
    const EnvironmentFactory noted{
        [this, &environment](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
          window_ = window_of_this_thread();
          record_.add("environment");
          return environment.start(completed);
        },
        environment.data_folder};
    std::thread driver([&] {
      if (record_.wait_for("environment")) scenario();
      if (window_ != nullptr) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    });
    auto ran = platform::windows::run_window(config_, handler, noted, reload_pause);
    driver.join();
    EXPECT_TRUE(ran) << ran.error();
    // The engine refuses every call from another thread than the view's.
    EXPECT_EQ(record_.count("refused:"), 0u) << testing::PrintToString(record_.events());
    return ran.has_value();
  }

  bool ui(const std::function<void()>& task) { return on_ui_thread(window_, task); }

  // Waits up to a minute for `done` to hold, asked on the UI thread; false when it did not.
  bool wait_on_ui(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool held = false;
    while (ui([&] { held = done(); }) && !held && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return held;
  }

  // The view of the last environment; on the UI thread only.
  webview_double::WebView& webview() { return *environment_->webview(); }

  // The documents of the view, read on the UI thread once what was posted before has run.
  std::vector<Document> documents() {
    std::vector<Document> documents;
    EXPECT_TRUE(ui([&] { documents = webview().documents(); }));
    return documents;
  }

  test_support::TempDir dir_;
  app::AppState state_;
  runtime::Runtime runtime_;
  platform::ShellConfig config_;
  Record record_;
  ComPtr<Environment> environment_;
  std::atomic<HWND> window_ = nullptr;
  Seen seen_;
  std::optional<platform::Responder> held_;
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
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  int status;        // 0: the program does not answer, the engine goes to the network
  const char* key;   // the page file whose bytes are served; none for a 404
  const char* type;  // the Content-Type
};

TEST_F(Shell, ServesThePageFromMemoryWithItsTypeAndPolicy) {
  const Served table[] = {
      {"StartPage", kStartPage, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 200, "/index.html",
       "text/html; charset=utf-8"},
      {"Script", L"https://ririv.localhost/app.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, 200, "/app.js",
       "text/javascript; charset=utf-8"},
      {"Styles", L"https://ririv.localhost/style.css", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET, 200,
       "/style.css", "text/css; charset=utf-8"},
      {"WithQuery", L"https://ririv.localhost/scale.js?v=2#top", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT,
       200, "/scale.js", "text/javascript; charset=utf-8"},
      {"Missing", L"https://ririv.localhost/missing.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, 404,
       nullptr, nullptr},
      {"ForeignSite", L"https://example.com/app.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, 0, nullptr,
       nullptr},
      {"LookAlikeHost", L"https://ririv.localhost.example.com/app.js",
       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, 0, nullptr, nullptr},
  };
  std::vector<std::optional<webview_double::Response>> responses;
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("navigate"));
    ASSERT_TRUE(ui([&] {
      for (const auto& served : table) responses.push_back(webview().request(served.uri, served.context));
    }));
  });
  EXPECT_THAT(record_.events(), testing::Contains("navigate " + narrow(kStartPage)));
  ASSERT_EQ(responses.size(), std::size(table));
  for (std::size_t i = 0; i < responses.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    if (table[i].status == 0) {
      EXPECT_FALSE(responses[i]);
      continue;
    }
    ASSERT_TRUE(responses[i]);
    EXPECT_EQ(responses[i]->status, table[i].status);
    if (table[i].key == nullptr) continue;
    EXPECT_EQ(responses[i]->body, page_file(table[i].key));
    const std::string headers = narrow(responses[i]->headers);
    EXPECT_THAT(headers, HasSubstr(std::string("Content-Type: ") + table[i].type));
    EXPECT_THAT(headers, HasSubstr(std::string("Content-Security-Policy: ") + kPolicy));
  }
}

TEST_F(Shell, ThePageRunsTheBridgeScript) {
  run(double_environment(), [&] { ASSERT_TRUE(record_.wait_for("document")); });
  const auto& file = platform::windows::invoke_bridge_files().front();
  const std::string script(file.stored.begin(), file.stored.end());
  EXPECT_THAT(script, HasSubstr("chrome.webview"));
  // The engine runs a script in the documents made after it was added: the shell waited.
  const auto& loaded = environment_->webview()->documents();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].uri, kStartPage);
  ASSERT_EQ(loaded[0].scripts.size(), 1u);
  EXPECT_EQ(narrow(loaded[0].scripts[0]), script);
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

TEST_F(Shell, TheViewHasNoDeveloperToolsBrowserKeysContextMenuOrHostObjects) {
  webview_double::Settings settings;
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("navigate"));
    ASSERT_TRUE(ui([&] { settings = webview().settings(); }));
  });
  EXPECT_FALSE(settings.dev_tools);
  EXPECT_FALSE(settings.browser_keys);
  EXPECT_FALSE(settings.context_menus);
  EXPECT_FALSE(settings.host_objects);
}

// One call posted by the page and what the program answers.
struct PostedCall {
  const char* name;
  json call;                       // {"name": ..., "args": ...}; the document and id are added
  bool ok;                         // resolved or rejected
  testing::Matcher<json> payload;  // the value or the error text
  bool answered_off_the_ui_thread;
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

TEST_P(PostedCalls, GetTheDispatchersAnswerOnTheUiThread) {
  const auto& c = GetParam();
  json message = c.call;
  message["document"] = "page-key";
  message["id"] = 41;
  std::vector<Document> loaded;
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("document"));
    ASSERT_TRUE(ui([&] { webview().post_message(kStartPage, widen(message.dump())); }));
    ASSERT_TRUE(record_.wait_for("post ")) << "no answer";
    loaded = documents();
  });
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_EQ(loaded[0].messages.size(), 1u);
  const json answer = json::parse(loaded[0].messages[0]);
  EXPECT_EQ(answer["document"], "page-key");
  EXPECT_EQ(answer["id"], 41);
  EXPECT_EQ(answer["ok"], c.ok) << answer;
  EXPECT_THAT(answer[c.ok ? "value" : "error"], c.payload) << answer;
  EXPECT_EQ(seen_.calls_off_the_ui_thread, 0);
  // Wherever the answer came from, it reached the view from the UI thread (run() checks that
  // the engine refused nothing).
  EXPECT_EQ(seen_.answers_off_the_ui_thread, c.answered_off_the_ui_thread ? 1 : 0);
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
                                  HasMember(std::pair{"port", json(17811)})),
                   false},
        PostedCall{"SaveSettings",
                   {{"name", "save_settings"},
                    {"args", {{"printers", json::array()}, {"allowedOrigins", {"https://shop.example"}}}}},
                   true,
                   testing::Eq(json(nullptr)),
                   false},
        PostedCall{"SaveFiscal",
                   {{"name", "save_fiscal"}, {"args", {{"fiscal", nullptr}}}},
                   true,
                   testing::Eq(json(nullptr)),
                   false},
        PostedCall{"SaveScale",
                   {{"name", "save_scale"}, {"args", json::object()}},
                   true,
                   testing::Eq(json(nullptr)),
                   false},
        PostedCall{
            "NewPairingCode", {{"name", "new_pairing_code"}}, true, testing::Truly(is_pairing_code), false},
        PostedCall{"FiscalStatusAnsweredOnTheRuntime",
                   {{"name", "fiscal_status"}},
                   false,
                   testing::Eq(json("no_fiscal_printer")),
                   true},
        PostedCall{"ScaleReadAnsweredFromTheBlockingPool",
                   {{"name", "scale_read"}},
                   true,
                   HasMember(std::pair{"grams", json(355)}),
                   true},
        PostedCall{"ScaleActionAnsweredFromTheBlockingPool",
                   {{"name", "scale_action"}, {"args", {{"action", "info"}}}},
                   true,
                   testing::Eq(kScaleInfo),
                   true},
        PostedCall{"TestPrintAnsweredOnTheRuntime",
                   {{"name", "test_print"}, {"args", {{"role", "kitchen"}}}},
                   true,
                   testing::Eq(json(1)),
                   true},
        PostedCall{"UnknownCommand",
                   {{"name", "Status"}},
                   false,
                   testing::Eq(json("command Status not found")),
                   false},
        PostedCall{"UnreadableArguments",
                   {{"name", "save_fiscal"}, {"args", {{"fiscal", {1}}}}},
                   false,
                   testing::Truly([](const json& error) {
                     return error.is_string() && error.get<std::string>().starts_with(
                                                     "command save_fiscal: argument fiscal cannot be read: ");
                   }),
                   false},
        PostedCall{"ArgumentsThatAreNoObject",
                   {{"name", "test_print"}, {"args", "raw bytes"}},
                   false,
                   testing::Eq(json("command test_print: argument role cannot be read: expected an object of "
                                    "arguments, found string")),
                   false},
        PostedCall{"NoCommandNamed",
                   {{"args", json::object()}},
                   false,
                   testing::Eq(json("the call names no command")),
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Shell, TakesCallsFromTheProgramsOwnPagesOnly) {
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("document"));
    ASSERT_TRUE(ui([&] {
      webview().post_message(L"https://example.com/", call_text("foreign", 1, "status"));
      webview().post_message(kStartPage, call_text("own", 2, "status"));
    }));
    ASSERT_TRUE(record_.wait_for("post "));
  });
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(record_.count("post "), 1u);
  EXPECT_THAT(record_.events(),
              testing::Contains(StartsWith(R"(post 1 {"document":"own","id":2,"ok":true,)")));
}

TEST_F(Shell, AnAnswerAfterAReloadReachesNoCallOfTheNewPage) {
  std::vector<Document> loaded;
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("document"));
    ASSERT_TRUE(ui([&] { webview().post_message(kStartPage, call_text("first", 1, kHeld)); }));
    ASSERT_TRUE(ui([&] { webview().reload(); }));
    ASSERT_TRUE(record_.wait_for("document", 2));
    // The new page's calls are numbered from 1 again.
    ASSERT_TRUE(ui([&] { webview().post_message(kStartPage, call_text("second", 1, "status")); }));
    ASSERT_TRUE(record_.wait_for("post "));
    ASSERT_TRUE(held_);
    held_->resolve("late");
    loaded = documents();
  });
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_THAT(loaded[0].messages, testing::IsEmpty());
  ASSERT_EQ(loaded[1].messages.size(), 1u);
  const json answer = json::parse(loaded[1].messages[0]);
  EXPECT_EQ(answer["document"], "second");
  EXPECT_EQ(answer["id"], 1);
  EXPECT_THAT(answer["value"], HasMember(std::pair{"token", json(kToken)}));
}

// Where the view is when the program's answer comes, and whether the answer is posted there.
struct AnsweredAt {
  const char* name;
  const wchar_t* source;
  bool posted;
};

void PrintTo(const AnsweredAt& at, std::ostream* out) {
  *out << at.name;
}

class Answers : public Shell, public testing::WithParamInterface<AnsweredAt> {};

TEST_P(Answers, AreGivenOnlyToTheProgramsOwnPage) {
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("document"));
    ASSERT_TRUE(ui([&] { webview().post_message(kStartPage, call_text("page", 1, kHeld)); }));
    ASSERT_TRUE(held_);
    ASSERT_TRUE(ui([&] { webview().change_source(GetParam().source); }));
    held_->resolve("late");
    // The answer was posted to the window before this task.
    ASSERT_TRUE(ui([] {}));
  });
  EXPECT_EQ(record_.count("post "), GetParam().posted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Answers,
    testing::Values(AnsweredAt{"OwnPage", L"https://ririv.localhost/index.html#top", true},
                    AnsweredAt{"ForeignSite", L"https://example.com/", false},
                    AnsweredAt{"LookAlikeHost", L"https://ririv.localhost.example.com/", false},
                    AnsweredAt{"BlankPage", L"about:blank", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Something that happens to the window, and what the view is told of it.
struct WindowChange {
  const char* name;
  void (*change)(HWND window);
  const char* told;
};

void PrintTo(const WindowChange& change, std::ostream* out) {
  *out << change.name;
}

class WindowChanges : public Shell, public testing::WithParamInterface<WindowChange> {};

TEST_P(WindowChanges, AreToldToTheView) {
  std::size_t before = 0;
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("navigate"));
    ASSERT_TRUE(ui([&] {
      before = record_.count(GetParam().told);
      GetParam().change(window_);
    }));
  });
  EXPECT_GT(record_.count(GetParam().told), before);
}

INSTANTIATE_TEST_SUITE_P(Changes, WindowChanges,
                         testing::Values(
                             // Drop-down lists of the page open where the window is now.
                             WindowChange{"Moved",
                                          [](HWND window) {
                                            RECT frame{};
                                            ::GetWindowRect(window, &frame);
                                            ::SetWindowPos(window, nullptr, frame.left + 40, frame.top + 30,
                                                           0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                                          },
                                          "moved"},
                             // Back from another window (Alt+Tab, the task bar), the keys go to the page.
                             WindowChange{"ActivatedAgain",
                                          [](HWND window) {
                                            HWND other = ::CreateWindowExW(
                                                0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                                nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
                                            ::SetActiveWindow(other);
                                            ::SetActiveWindow(window);
                                            ::DestroyWindow(other);
                                          },
                                          "focus"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The view's visibility, as the shell last set it, one entry a change: "visible true" or
// "visible false".
std::vector<std::string> visibility(const Record& record) {
  std::vector<std::string> changes;
  for (auto& event : record.events()) {
    if (event.starts_with("visible ")) changes.push_back(std::move(event));
  }
  return changes;
}

// What the user does to the window (ShowWindow's commands), and what the view is told of it
// after it was shown at first.
struct Minimising {
  const char* name;
  std::vector<int> commands;
  std::vector<std::string> told;
};

void PrintTo(const Minimising& minimising, std::ostream* out) {
  *out << minimising.name;
}

class Minimisings : public Shell, public testing::WithParamInterface<Minimising> {};

TEST_P(Minimisings, HideTheViewUntilTheWindowIsBack) {
  std::vector<std::string> told;
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("navigate"));
    ASSERT_TRUE(ui([&] {
      for (int command : GetParam().commands) ::ShowWindow(window_, command);
    }));
    told = visibility(record_);
  });
  // The view filled the window while it was shown.
  ASSERT_THAT(told, testing::Not(testing::IsEmpty()));
  EXPECT_EQ(told.front(), "visible true");
  EXPECT_EQ(std::vector(told.begin() + 1, told.end()), GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Minimisings,
    testing::Values(Minimising{"Minimised", {SW_MINIMIZE}, {"visible false"}},
                    Minimising{"Restored", {SW_MINIMIZE, SW_RESTORE}, {"visible false", "visible true"}},
                    Minimising{"MaximisedFromTheTaskBar",
                               {SW_MINIMIZE, SW_SHOWMAXIMIZED},
                               {"visible false", "visible true"}},
                    Minimising{"Maximised", {SW_MAXIMIZE}, {}},
                    Minimising{"MaximisedThenMinimised", {SW_MAXIMIZE, SW_MINIMIZE}, {"visible false"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Shell, AViewMadeAnewWhileTheWindowIsMinimisedStaysHidden) {
  run(double_environment(), [&] {
    ASSERT_TRUE(record_.wait_for("navigate"));
    ASSERT_TRUE(ui([&] {
      ::ShowWindow(window_, SW_MINIMIZE);
      webview().fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    }));
    ASSERT_TRUE(record_.wait_for("navigate", 2)) << "the view was not made anew";
  });
  EXPECT_THAT(visibility(record_), testing::ElementsAre("visible true", "visible false", "visible false"));
}

struct Failure {
  const char* name;
  // Reported in this order in one turn of the window's loop: the later ones come while the
  // recovery from the first waits, however slow the machine.
  std::vector<COREWEBVIEW2_PROCESS_FAILED_KIND> kinds;
  std::chrono::milliseconds pause;  // before the window recovers
  std::size_t environments;         // made in all, the first included
  std::size_t loads;                // of the page, the first included
};

void PrintTo(const Failure& failure, std::ostream* out) {
  *out << failure.name;
}

class ProcessFailures : public Shell, public testing::WithParamInterface<Failure> {};

TEST_P(ProcessFailures, RecoverOnlyWhatEnded) {
  const auto& failure = GetParam();
  Document shown;
  run(
      double_environment(),
      [&] {
        ASSERT_TRUE(record_.wait_for("document"));
        ASSERT_TRUE(ui([&] {
          for (auto kind : failure.kinds) webview().fail_process(kind);
        }));
        ASSERT_TRUE(record_.wait_for("navigate", failure.loads)) << "the page was not loaded again";
        ASSERT_TRUE(wait_on_ui([&] {
          const auto* view = environment_->webview();
          if (view == nullptr || view->closed() || view->documents().empty()) return false;
          shown = view->documents().back();
          return !shown.error_page;
        })) << "the window shows no page";
      },
      failure.pause);
  EXPECT_EQ(record_.count("environment"), failure.environments);
  // The page is loaded by the shell's own navigation; a reload counts too.
  EXPECT_EQ(record_.count("navigate " + narrow(kStartPage)) + record_.count("reload"), failure.loads);
  EXPECT_EQ(shown.uri, kStartPage);
  EXPECT_EQ(shown.scripts.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProcessFailures,
    testing::Values(
        Failure{"PageProcessEnded", {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED}, {}, 1, 2},
        Failure{"EngineEnded", {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED}, {}, 2, 2},
        // Reported again every few seconds until it answers; it may only be busy.
        Failure{"PageUnresponsive", {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE}, {}, 1, 1},
        // The engine brings it back by itself.
        Failure{"GpuProcessEnded", {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED}, {}, 1, 1},
        // As when the runtime is updated or ended: the page's process first, then the engine's,
        // which closed the view, while the page's reload waits.
        Failure{"EngineEndedWhileThePageWaitsForItsReload",
                {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED,
                 COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
                std::chrono::milliseconds(50),
                2,
                2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Shell, ClosingTheWindowEndsTheLoopAndClosesTheView) {
  EXPECT_TRUE(run(double_environment(), [&] { ASSERT_TRUE(record_.wait_for("document")); }));
  EXPECT_FALSE(::IsWindow(window_));
  EXPECT_EQ(record_.count("close"), 1u);
  // Every handler the shell added was taken off again while the view still took removals.
  const auto events = record_.events();
  std::vector<std::string> added;
  std::vector<std::string> removed;
  for (auto event = events.begin(); event != std::find(events.begin(), events.end(), "close"); ++event) {
    if (event->starts_with("add ")) added.push_back(event->substr(4));
    if (event->starts_with("remove ")) removed.push_back(event->substr(7));
  }
  EXPECT_THAT(added, testing::IsSupersetOf({"WebMessageReceived", "ContentLoading", "WebResourceRequested"}));
  EXPECT_THAT(removed, testing::UnorderedElementsAreArray(added));
}

TEST_F(Shell, ClosingTheWindowWhileTheViewIsMadeEndsCleanly) {
  EXPECT_TRUE(run(double_environment({.hold_controller = true}),
                  [&] { ASSERT_TRUE(record_.wait_for("controller")); }));
  EXPECT_FALSE(::IsWindow(window_));
  // The engine completes the view it was making after the window has gone: it is closed.
  environment_->complete_held_controller();
  EXPECT_EQ(record_.count("close"), 1u);
  EXPECT_EQ(record_.count("add "), 0u);
  EXPECT_EQ(record_.count("navigate"), 0u);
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

// What the window says when the test program's loader, which is not beside it, is asked for.
std::string loader_missing() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  const auto folder = std::filesystem::path(std::wstring(path, length)).parent_path();
  return "The settings page could not be shown: WebView2Loader.dll could not be loaded from " +
         narrow(folder.wstring()) + ": " + platform::IoError::from_os(ERROR_MOD_NOT_FOUND).text() + ".";
}

constexpr const char* kNeedsRuntime = "The settings page needs the Microsoft Edge WebView2 Runtime.";

// A system without the user's local application-data folder.
HRESULT WINAPI no_local_folder(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR* path) {
  *path = nullptr;
  return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// Where the window's engine comes from.
enum class From { double_engine, loader, loader_without_local_folder };

struct PageFailure {
  const char* name;
  From from;
  Behaviour behaviour;  // the double's
  std::string says;     // the window's last line
};

std::string data_folder_failure(std::string_view what, std::string_view code) {
  return "The settings page could not be shown: the web view's data folder " + std::string(kDataFolder) +
         " " + std::string(what) + " (" + std::string(code) + ").";
}

void PrintTo(const PageFailure& failure, std::ostream* out) {
  *out << failure.name;
}

class PageFailures : public Shell, public testing::WithParamInterface<PageFailure> {};

TEST_P(PageFailures, TheWindowSaysWhatFailed) {
  const auto& failure = GetParam();
  std::vector<std::string> texts;
  const EnvironmentFactory environment =
      failure.from == From::double_engine ? double_environment(failure.behaviour)
      : failure.from == From::loader      ? platform::windows::loader_environment(config_)
                                          : platform::windows::loader_environment(config_, &no_local_folder);
  run(environment, [&] {
    ASSERT_TRUE(wait_on_ui([&] {
      texts = texts_of(window_);
      return !texts.empty();
    })) << "the window shows no texts";
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"Pairing code: WVHOST23", "Address: here", failure.says}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PageFailures,
    testing::Values(
        PageFailure{"LoaderMissing", From::loader, {}, loader_missing()},
        PageFailure{"NoLocalApplicationDataFolder",
                    From::loader_without_local_folder,
                    {},
                    "The settings page could not be shown: the local application-data folder, where the web "
                    "view keeps its data, could not be found: " +
                        platform::IoError::from_os(ERROR_PATH_NOT_FOUND).text() + "."},
        PageFailure{"RuntimeMissing",
                    From::double_engine,
                    {.start = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                    kNeedsRuntime},
        PageFailure{"RuntimeMissingLater",
                    From::double_engine,
                    {.environment = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                    kNeedsRuntime},
        PageFailure{"DataFolderDenied",
                    From::double_engine,
                    {.start = E_ACCESSDENIED},
                    data_folder_failure("could not be created: access is denied", "0x80070005")},
        PageFailure{"DataFolderDeniedLater",
                    From::double_engine,
                    {.environment = E_ACCESSDENIED},
                    data_folder_failure("could not be created: access is denied", "0x80070005")},
        PageFailure{
            "FileInPlaceOfTheDataFolder",
            From::double_engine,
            {.environment = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
            data_folder_failure("could not be created: a file of that name is in its place", "0x80070050")},
        PageFailure{"RuntimeRemoved",
                    From::double_engine,
                    {.environment = HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED)},
                    "The settings page could not be shown: the Microsoft Edge WebView2 Runtime that the web "
                    "view's data folder " +
                        std::string(kDataFolder) + " was made with has been removed (0x8007064E)."},
        PageFailure{
            "TooManyOldRuntimes",
            From::double_engine,
            {.environment = HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
            data_folder_failure("holds too many older versions of the Microsoft Edge WebView2 Runtime",
                                "0x80070070")},
        PageFailure{"EngineFailsLater",
                    From::double_engine,
                    {.environment = E_FAIL},
                    "The settings page could not be shown: starting the web engine failed with 0x80004005."},
        PageFailure{"ViewFailsLater",
                    From::double_engine,
                    {.controller = E_ACCESSDENIED},
                    "The settings page could not be shown: making the web view failed with 0x80070005."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
