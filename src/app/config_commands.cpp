// The commands that change the configuration. Each change is made in memory first and stays
// there when the file cannot be written: the program then runs with the new values while the
// file keeps the old ones, and the page learns of the failed write from the rejection.

#include <utility>

#include "app/commands.hpp"

namespace app {
namespace {

// Changes the configuration and writes the file, holding "config" over both so that two
// saves never interleave their writes.
template <class Change>
Result<void> change_and_save(const AppState& state, Change&& change) {
  return state.config->with([&](config::BridgeConfig& config) {
    change(config);
    return config::save_config(state.config_path, config);
  });
}

}  // namespace

Result<void> save_settings(const AppState& state, std::vector<config::PrinterConfig> printers,
                           const std::vector<std::string>& allowed_origins) {
  auto origins = config::normalize_origins(allowed_origins);
  return change_and_save(state, [&](config::BridgeConfig& config) {
    config.printers = std::move(printers);
    config.allowed_origins = std::move(origins);
  });
}

Result<void> save_fiscal(const AppState& state, std::optional<config::FiscalConfig> fiscal) {
  return change_and_save(state, [&](config::BridgeConfig& config) { config.fiscal = std::move(fiscal); });
}

Result<void> save_scale(const AppState& state, std::optional<config::ScaleConfig> scale) {
  return change_and_save(state, [&](config::BridgeConfig& config) { config.scale = std::move(scale); });
}

Result<std::string> new_pairing_code(const AppState& state) {
  std::string code = config::generate_pairing_code();
  auto saved = change_and_save(state, [&](config::BridgeConfig& config) { config.token = code; });
  if (!saved) return fail(saved.error());
  return Result<std::string>(boost::system::in_place_value, std::move(code));
}

}  // namespace app
