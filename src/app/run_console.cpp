// The program where it has no window: it starts as the window would and shows, on its
// console, what the window shows first; it ends when the user stops it.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/app.hpp"
#include "bridge/runtime.hpp"
#include "bridge/server.hpp"
#include "platform/console.hpp"

namespace app {
namespace {

constexpr unsigned kWorkers = 2;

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
  runtime::Runtime runtime(kWorkers);
  // Detached, as under the window: stopping the program ends the server with the process.
  const ServerStarter start_server = [&runtime](Shared<config::BridgeConfig> config,
                                                Shared<server::JobLog> job_log, std::uint16_t port) {
    boost::asio::co_spawn(runtime.io(), server::run_server(std::move(config), std::move(job_log), port),
                          boost::asio::detached);
  };
  auto state = setup(start_server);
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
