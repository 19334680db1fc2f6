#pragma once
// The real WebSocket server on a free loopback port, on its own runtime, for one test.

#include <cstdint>
#include <memory>
#include <string>

#include "bridge/config.hpp"
#include "bridge/device/gate.hpp"
#include "bridge/fiscal/engine.hpp"
#include "bridge/printer.hpp"
#include "bridge/runtime.hpp"
#include "bridge/server/job_log.hpp"
#include "bridge/server/server.hpp"
#include "common/guarded.hpp"
#include "support/ws_client.hpp"

namespace test_support {

class BridgeServer {
 public:
  // Serves `config` with the given print schedule (the server's own is 1 s, then 3 s) and
  // upgrade limits (the server's own unless given).
  explicit BridgeServer(config::BridgeConfig config, printer::Delays retry_delays = {},
                        server::UpgradeLimits upgrade_limits = {});
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  std::uint16_t port() const { return port_; }
  Guarded<config::BridgeConfig>& config() { return *config_; }
  Guarded<server::JobLog>& job_log() { return *job_log_; }
  Guarded<fiscal::FiscalJournal>& fiscal_journal() { return *fiscal_journal_; }
  // The gate at which the fiscal jobs of every connection take their turns.
  const device::Gate& fiscal_printer() const { return fiscal_printer_; }

  // "/?token=" and the configured pairing code, which must need no percent-encoding.
  std::string paired_target() const;
  // A client upgraded with the pairing code and no Origin.
  std::unique_ptr<WsClient> connect_paired();

 private:
  Shared<config::BridgeConfig> config_;
  Shared<server::JobLog> job_log_;
  Shared<fiscal::FiscalJournal> fiscal_journal_;
  device::Gate fiscal_printer_;
  std::uint16_t port_ = 0;
  runtime::Runtime runtime_;  // last: its end stops every task before the state goes
};

}  // namespace test_support
