#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "app/app.hpp"
#include "platform/folders.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// Only a regular file is read: a pipe or device at that path could keep start-up waiting.
std::optional<config::BridgeConfig> read_config(const fs::path& path, fs::file_type type) {
  if (type != fs::file_type::regular) return std::nullopt;
  auto text = read_text(path);
  if (!text) return std::nullopt;
  // parse_config refuses text that is not UTF-8 along with every other fault.
  auto parsed = config::parse_config(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Moves settings that cannot be used out of the way, so that writing the default
// configuration does not destroy them.
bool set_aside(const fs::path& path) {
  std::error_code error;
  fs::rename(path, path.parent_path() / kUnusableConfigName, error);
  return !error;
}

struct Loaded {
  config::BridgeConfig config;
  bool write_back = true;
};

Loaded load_config(const fs::path& path) {
  std::error_code error;
  const fs::file_type type = fs::status(path, error).type();
  if (type == fs::file_type::not_found) return {config::BridgeConfig::make_default()};
  if (auto config = read_config(path, type)) return {std::move(*config)};
  // A file that cannot be set aside stays as it is; the fresh configuration then lives in
  // memory only, until a save from the window.
  return {config::BridgeConfig::make_default(), set_aside(path)};
}

}  // namespace

Result<AppState> setup(const ServerStarter& start_server) {
  auto folder = platform::config_folder(kAppIdentifier);
  if (!folder) return fail(folder.error());
  fs::path path = *folder / config::kConfigFileName;

  auto [config, write_back] = load_config(path);
  // A failed write leaves the program running on the configuration in memory.
  if (write_back) (void)config::save_config(path, config);
  const std::uint16_t port = config.port;

  AppState state{std::make_shared<Guarded<config::BridgeConfig>>(std::move(config)),
                 std::make_shared<Guarded<server::JobLog>>(), std::move(path)};
  start_server(state.config, state.job_log, port);
  return state;
}

}  // namespace app
