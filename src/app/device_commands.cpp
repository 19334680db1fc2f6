// The commands that wait on a device: the fiscal printer check and the scale actions. Each
// copies what it needs from the configuration, lets "config" go and does the device work on
// the device's own worker, so the window stays responsive for as long as the device takes.

#include <utility>

#include "app/commands.hpp"
#include "bridge/device/registry.hpp"
#include "bridge/fiscal/factory.hpp"
#include "bridge/scale/scale.hpp"
#include "common/enum_texts.hpp"

namespace app {

reply::Reply fiscal_status_job(const config::FiscalConfig& printer, std::chrono::nanoseconds timeout) {
  fiscal::Job job;
  job.action = fiscal::JobAction::Status;
  fiscal::FiscalJournal journal;
  return fiscal::run_fiscal_job(printer, job, journal, timeout).reply;
}

boost::asio::awaitable<Answer> fiscal_status(Shared<config::BridgeConfig> config) {
  auto printer = config->with([](const config::BridgeConfig& c) { return c.fiscal; });
  if (!printer) co_return fail(std::string(enums::text_of(reply::Code::NoFiscalPrinter)));
  auto work = [printer = std::move(*printer)] { return fiscal_status_job(printer); };
  // The window's checks take turns among themselves, not with the server's fiscal jobs: they
  // keep a journal of their own.
  auto reply = co_await device::gate_for("fiscal check").run(std::move(work));
  if (!reply) co_return fail("the fiscal check ended abnormally");
  co_return resolved(nlohmann::ordered_json(*reply));
}

boost::asio::awaitable<Answer> run_scale_command(Shared<config::BridgeConfig> config,
                                                 scale::RequestedAction action) {
  auto scale = config->with([](const config::BridgeConfig& c) { return c.scale; });
  if (!scale) co_return fail(std::string(enums::text_of(reply::Code::NoScale)));
  reply::Reply reply = co_await scale::scale_action(std::move(*scale), action);
  co_return resolved(nlohmann::ordered_json(reply));
}

}  // namespace app
