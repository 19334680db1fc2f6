// The program where it has no window: it starts as the window would and shows, on its
// console, what the window shows first; it ends when the user stops it.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.hpp"
#include "platform/console.hpp"
#include "platform/memory.hpp"

namespace app {
namespace {

void show(const AppState& state) {
  std::string token;
  std::uint16_t port = 0;
  state.config->with([&](const config::BridgeConfig& config) {
    token = config.token;
    port = config.port;
  });
  const auto path = state.config_path.u8string();
  platform::print_line(std::string(kProductName) + " is running.");
  platform::print_line("Settings: " + std::string(path.begin(), path.end()));
  platform::print_line("Address: ws://127.0.0.1:" + std::to_string(port));
  platform::print_line("Pairing code: " + token);
  platform::print_line("Press Ctrl+C or close this window to stop.");
}

}  // namespace

void run() {
  platform::keep_freed_memory();
  runtime::Runtime runtime;
  auto state = setup(detached_server(runtime));
  if (!state) {
    std::fprintf(stderr, "%s could not start: %s\n", std::string(kProductName).c_str(), state.error().c_str());
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
  }
  show(*state);
  platform::wait_for_stop();
  // Work still running on the pools is cut off where it is, as when the window closes.
  std::fflush(nullptr);
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace app
