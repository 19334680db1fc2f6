#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/embedded.hpp"
#include "platform/memory.hpp"

namespace app {
namespace {

constexpr const char* kSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:;";

// What the window shows where it cannot show the page: what the page shows first.
std::vector<std::string> plain_text(const AppState& state) {
  std::string token;
  std::uint16_t port = 0;
  state.config->with([&](const config::BridgeConfig& config) {
    token = config.token;
    port = config.port;
  });
  const auto path = state.config_path.u8string();
  return {"Pairing code: " + token, "Address: ws://127.0.0.1:" + std::to_string(port),
          "Settings: " + std::string(path.begin(), path.end())};
}

platform::ShellConfig shell_config(const std::optional<AppState>& state) {
  return {.label = "main",
          .title = std::string(kProductName),
          .width = 720,
          .height = 640,
          .page = page_files(),
          .start_page = "/index.html",
          .content_security_policy = kSecurityPolicy,
          .icons = icon_files(),
          .identifier = std::string(kAppIdentifier),
          .plain_text = [&state] { return plain_text(*state); }};
}

}  // namespace

void run() {
  platform::keep_freed_memory();
  runtime::Runtime runtime;
  std::optional<AppState> state;

  auto ran = platform::run_shell(
      shell_config(state),
      [&]() -> Result<void> {
        auto ready = setup(detached_server(runtime));
        if (!ready) return fail(ready.error());
        state = std::move(*ready);
        return {};
      },
      [&](std::string_view name, nlohmann::json args, platform::Responder responder) {
        return invoke_handler(*state, runtime.io().get_executor(), name, std::move(args),
                              std::move(responder));
      });
  if (!ran)
    std::fprintf(stderr, "%s could not start: %s\n", std::string(kProductName).c_str(), ran.error().c_str());

  // Closing the window ends the program at once: the server, open connections and calls
  // still running on the device workers are cut off where they are, not waited for.
  std::fflush(nullptr);
  std::_Exit(ran ? EXIT_SUCCESS : EXIT_FAILURE);
}

}  // namespace app
