// The shell's invoke bridge and page serving, driven by small pages of the test's own: each page
// calls commands and sends what it saw back through the command "report"; {"done": true} ends
// the run.

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell.hpp"

namespace {

using nlohmann::json;
using platform::Responder;

constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:;";

// Shared by every page: report(value) sends a value back to the test.
constexpr std::string_view kReport =
    "const report = (value) => shell.invoke('report', value);\n"
    "const settle = (promise) => promise.then((value) => ({ resolved: value }),\n"
    "                                         (error) => ({ rejected: error, type: typeof error }));\n";

// A page's files, compressed as the build compresses the program's own.
class Page {
 public:
  void add(std::string key, std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                               reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data())) {
      throw std::runtime_error("brotli failed");
    }
    out.resize(size);
    keys_.push_back(std::move(key));
    data_.push_back(std::move(out));
    sizes_.push_back(text.size());
  }

  std::vector<platform::EmbeddedFile> files() const {
    std::vector<platform::EmbeddedFile> files;
    for (std::size_t i = 0; i < keys_.size(); ++i) files.push_back({keys_[i], data_[i], sizes_[i]});
    return files;
  }

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> data_;
  std::vector<std::size_t> sizes_;
};

constexpr std::string_view kIndex =
    "<!doctype html><html><head><meta charset='utf-8'><title>t</title></head>"
    "<body><script src='/test.js'></script></body></html>";

void close_windows() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) gtk_widget_destroy(GTK_WIDGET(w->data));
  g_list_free(windows);
}

// Every command of the tests but "report".
using Commands = std::function<bool(std::string_view, json, Responder)>;

class Shell : public testing::Test {
 protected:
  // Shows `index` with `script` as /test.js and returns what the page reported.
  std::vector<json> run_page(std::string_view script, const Commands& commands,
                             std::string_view index = kIndex) {
    Page page;
    page.add("/index.html", index);
    page.add("/test.js", std::string(kReport) + std::string(script));
    const auto files = page.files();
    platform::ShellConfig config{.label = "main",
                                 .title = "shell test",
                                 .width = 320,
                                 .height = 240,
                                 .page = files,
                                 .start_page = "/index.html",
                                 .content_security_policy = kPolicy,
                                 .icons = {},
                                 .identifier = "com.rorirevi.ririvuvezuz.tests",
                                 .plain_text = {}};

    std::vector<json> reports;
    auto handler = [&](std::string_view name, json args, Responder responder) {
      if (name != "report") return commands(name, std::move(args), std::move(responder));
      const bool done = args.is_object() && args.contains("done");
      reports.push_back(std::move(args));
      responder.resolve(nullptr);
      if (done) close_windows();
      return true;
    };
    // A generous deadline, so that a page that never reports fails the test instead of hanging it.
    guint deadline = g_timeout_add_seconds(
        60, [](gpointer) { return close_windows(), G_SOURCE_REMOVE; }, nullptr);
    auto ran = platform::run_shell(
        config, [] { return Result<void>(); }, handler);
    g_source_remove(deadline);
    EXPECT_TRUE(ran) << ran.error();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    return reports;
  }

  // Answers on another thread, as the runtime's tasks do.
  void later(std::function<void()> answer) { workers_.emplace_back(std::move(answer)); }

  std::vector<std::thread> workers_;
};

struct RoundTrip {
  const char* name;
  const char* call;  // the page's shell.invoke(...) expression
  json seen;         // what settle(call) gave the page

  friend void PrintTo(const RoundTrip& trip, std::ostream* os) { *os << trip.name; }
};

class InvokeRoundTrip : public Shell, public testing::WithParamInterface<RoundTrip> {
 protected:
  // The commands a round trip may call.
  bool command(std::string_view name, json args, Responder responder) {
    if (name == "echo_later") {
      later([responder, args] { responder.resolve(args); });
    } else if (name == "fail_later") {
      later([responder] { responder.reject("printer_offline"); });
    } else if (name == "echo_now") {
      responder.resolve(args);
    } else if (name == "throws") {
      throw std::runtime_error("broken command");
    } else if (name != "forgets") {
      return false;
    }
    return true;
  }
};

TEST_P(InvokeRoundTrip, SettlesThePagesPromise) {
  const auto& c = GetParam();
  std::string script = "settle(" + std::string(c.call) + ").then((seen) => report({ seen, done: true }));\n";
  auto reports = run_page(script, [this](auto name, auto args, auto responder) {
    return command(name, std::move(args), std::move(responder));
  });
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["seen"], c.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InvokeRoundTrip,
    testing::Values(
        RoundTrip{"ResolvedOnAnotherThread", "shell.invoke('echo_later', { a: [1, 'zażółć'], b: null })",
                  json{{"resolved", {{"a", {1, "zażółć"}}, {"b", nullptr}}}}},
        RoundTrip{"RejectedOnAnotherThread", "shell.invoke('fail_later', {})",
                  json{{"rejected", "printer_offline"}, {"type", "string"}}},
        RoundTrip{"ResolvedAtOnce", "shell.invoke('echo_now', { x: 1 })", json{{"resolved", {{"x", 1}}}}},
        RoundTrip{"ArgumentsLeftOutAreAnEmptyObject", "shell.invoke('echo_now')",
                  json{{"resolved", json::object()}}},
        RoundTrip{"UnknownCommand", "shell.invoke('Echo_now', {})",
                  json{{"rejected", "command Echo_now not found"}, {"type", "string"}}},
        RoundTrip{"CommandThatForgetsToAnswer", "shell.invoke('forgets', {})",
                  json{{"rejected", "command forgets gave no answer"}, {"type", "string"}}},
        RoundTrip{"CommandThatThrows", "shell.invoke('throws', {})",
                  json{{"rejected", "broken command"}, {"type", "string"}}}),
    [](const auto& info) { return std::string(info.param.name); });

bool no_commands(std::string_view, json, Responder) {
  return false;
}

TEST_F(Shell, ManyCallsAtOnceEachGetTheirOwnAnswer) {
  auto reports = run_page(
      "Promise.all([...Array(50).keys()].map((i) => shell.invoke('echo_later', { i })))\n"
      "  .then((values) => report({ values, done: true }));\n",
      [this](std::string_view name, json args, Responder responder) {
        if (name != "echo_later") return false;
        later([responder, args] { responder.resolve(args["i"]); });
        return true;
      });
  ASSERT_EQ(reports.size(), 1u);
  json expected = json::array();
  for (int i = 0; i < 50; ++i) expected.push_back(i);
  EXPECT_EQ(reports[0]["values"], expected);
}

TEST_F(Shell, PagePolicyRefusesInlineScriptsAndEval) {
  constexpr std::string_view index =
      "<!doctype html><html><head><meta charset='utf-8'><title>t</title></head><body>"
      "<script>shell.invoke('report', { inline: true });</script>"
      "<script src='/test.js'></script></body></html>";
  auto reports = run_page(
      "let evaluated = false;\n"
      "try { evaluated = eval('true'); } catch (e) {}\n"
      "report({ evaluated, done: true });\n",
      no_commands, index);
  ASSERT_EQ(reports.size(), 1u) << json(reports).dump();
  EXPECT_EQ(reports[0]["evaluated"], false);
}

TEST_F(Shell, PageFilesAreServedWithTheirTypes) {
  auto reports = run_page(
      "Promise.all(['/index.html', '/test.js', '/missing.js'].map((key) =>\n"
      "    fetch(key).then((r) => ({ key, status: r.status, type: r.headers.get('content-type') }),\n"
      "                    () => ({ key, failed: true }))))\n"
      "  .then((files) => report({ files, done: true }));\n",
      no_commands);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["files"],
            json::parse(R"([{"key":"/index.html","status":200,"type":"text/html; charset=utf-8"},
                           {"key":"/test.js","status":200,"type":"text/javascript; charset=utf-8"},
                           {"key":"/missing.js","failed":true}])"));
}

// A listening socket on loopback that the page is sent to.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (fd_ < 0 || ::bind(fd_, raw, size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, raw, &size) != 0) {
      throw std::runtime_error("no listener");
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  bool was_called() const {
    int peer = ::accept(fd_, nullptr, nullptr);
    if (peer >= 0) ::close(peer);
    return peer >= 0;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST_F(Shell, WindowStaysOnTheProgramsOwnPages) {
  Listener foreign;
  auto reports = run_page(
      "window.addEventListener('pagehide', () => report({ left: true, done: true }));\n"
      "window.location.href = 'http://127.0.0.1:" +
          std::to_string(foreign.port()) +
          "/';\n"
          "setTimeout(() => report({ stayed: true, done: true }), 1000);\n",
      no_commands);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], json({{"stayed", true}, {"done", true}}));
  EXPECT_FALSE(foreign.was_called());
}

}  // namespace
