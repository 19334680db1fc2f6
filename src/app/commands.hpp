#pragma once
// The bodies of the window's commands, apart from how the page's calls reach them
// (invoke_handler) and how their arguments are read (arguments.hpp).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "bridge/config.hpp"
#include "bridge/device/link.hpp"
#include "bridge/printer.hpp"
#include "bridge/reply.hpp"
#include "bridge/scale/action.hpp"
#include "common/result.hpp"

namespace app {

// What a command answers: the value that resolves the page's call, or the text that rejects it.
using Answer = Result<nlohmann::ordered_json>;

// Built explicitly: a JSON value converts to text, which would make the plain conversion
// ambiguous between value and error.
inline Answer resolved(nlohmann::ordered_json value) {
  return Answer(boost::system::in_place_value, std::move(value));
}

// --- Synchronous commands (main thread) ---------------------------------------------------

// The configuration, the job journal (newest first), the print queues and COM1 to COM16 as far
// as `probe` opens them.
nlohmann::ordered_json status(const AppState& state,
                              const std::function<bool(std::string_view)>& probe = device::probe_serial_port);

// Each changes the configuration in memory, then writes the file holding "config"; a failed
// write leaves the change in memory and gives save_config's text.
Result<void> save_settings(const AppState& state, std::vector<config::PrinterConfig> printers,
                           const std::vector<std::string>& allowed_origins);
Result<void> save_fiscal(const AppState& state, std::optional<config::FiscalConfig> fiscal);
Result<void> save_scale(const AppState& state, std::optional<config::ScaleConfig> scale);
Result<std::string> new_pairing_code(const AppState& state);

// --- Device commands (tasks on the runtime) -----------------------------------------------

inline constexpr std::chrono::seconds kFiscalCheckTimeout{5};

// The reply of a fiscal "status" job, on a link of its own and with a journal of its own: the
// server's memory of the last receipt is neither read nor changed. Blocking.
reply::Reply fiscal_status_job(const config::FiscalConfig& printer,
                               std::chrono::nanoseconds timeout = kFiscalCheckTimeout);

// "no_fiscal_printer", or the reply of fiscal_status_job, run on the worker of the window's own
// "fiscal check" gate: the checks take turns among themselves, not with the server's fiscal jobs.
boost::asio::awaitable<Answer> fiscal_status(Shared<config::BridgeConfig> config);

// "no_scale", or the scale's reply to `action`, run at the scale's gate, whose turns the
// server's scale jobs take too.
boost::asio::awaitable<Answer> run_scale_command(Shared<config::BridgeConfig> config,
                                                 scale::RequestedAction action);

// The page that proves a printer works: initialise, centre, two lines, feed, partial cut.
std::span<const std::uint8_t> test_page();

// Prints the test page on the printer of `role` (else the first "receipt" printer): the
// number of the attempt that worked, or "no_printer" or the last attempt's code.
boost::asio::awaitable<Answer> test_print(Shared<config::BridgeConfig> config, std::string role,
                                          printer::Delays delays = {std::chrono::seconds(1)});

}  // namespace app
