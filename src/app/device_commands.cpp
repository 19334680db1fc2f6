// The commands that wait on a device: the fiscal printer check and the scale actions. Each
// copies what it needs from the configuration, lets "config" go and does the device work on
// the blocking pool, so the window stays responsive for as long as the device takes.

#include <utility>

#include "app/commands.hpp"
#include "bridge/fiscal/factory.hpp"
#include "bridge/runtime.hpp"
#include "bridge/scale/scale.hpp"

namespace app {

server::Reply fiscal_status_job(const config::FiscalConfig& printer, std::chrono::nanoseconds timeout) {
  fiscal::Job job;
  job.action = "status";
  fiscal::FiscalJournal journal;
  return fiscal::run_fiscal_job(printer, job, journal, timeout);
}

boost::asio::awaitable<Answer> fiscal_status(Shared<config::BridgeConfig> config) {
  auto printer = config->with([](const config::BridgeConfig& c) { return c.fiscal; });
  if (!printer) co_return fail("no_fiscal_printer");
  auto work = [printer = std::move(*printer)] { return fiscal_status_job(printer); };
  server::Reply reply = co_await runtime::run_blocking(std::move(work));
  co_return resolved(nlohmann::ordered_json(reply));
}

boost::asio::awaitable<Answer> run_scale_command(Shared<config::BridgeConfig> config, std::string action) {
  auto scale = config->with([](const config::BridgeConfig& c) { return c.scale; });
  if (!scale) co_return fail("no_scale");
  auto work = [scale = std::move(*scale), action = std::move(action)] {
    return scale::scale_action_blocking(scale, action);
  };
  server::Reply reply = co_await runtime::run_blocking(std::move(work));
  co_return resolved(nlohmann::ordered_json(reply));
}

}  // namespace app
