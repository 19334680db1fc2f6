#include "support/bridge_server.hpp"

#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "bridge/server/server.hpp"

namespace test_support {

BridgeServer::BridgeServer(config::BridgeConfig config, printer::Delays retry_delays,
                           server::UpgradeLimits upgrade_limits)
    : config_(std::make_shared<Guarded<config::BridgeConfig>>(std::move(config))),
      job_log_(std::make_shared<Guarded<server::JobLog>>()) {
  auto acceptor = server::bind_listener(runtime_.io().get_executor(), 0);
  if (!acceptor) throw std::runtime_error("cannot listen: " + acceptor.error().message());
  port_ = acceptor->local_endpoint().port();
  auto context = server::new_server_context(config_, job_log_, std::move(retry_delays));
  fiscal_journal_ = context.fiscal_journal;
  fiscal_printer_ = context.fiscal_printer;
  boost::asio::co_spawn(runtime_.io(),
                        server::serve(std::move(*acceptor), std::move(context), upgrade_limits),
                        boost::asio::detached);
}

BridgeServer::~BridgeServer() = default;

std::string BridgeServer::paired_target() const {
  return "/?token=" + config_->copy().token;
}

std::unique_ptr<WsClient> BridgeServer::connect_paired() {
  auto client = WsClient::connect(port_, paired_target());
  if (!client) throw std::runtime_error("cannot connect: " + client.error());
  return std::move(*client);
}

}  // namespace test_support
