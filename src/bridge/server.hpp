#pragma once
// The loopback WebSocket server: listener, pairing check and one task per connection.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "bridge/config.hpp"
#include "bridge/guarded.hpp"
#include "bridge/job_log.hpp"

namespace server {

// Listens on 127.0.0.1:`port` for as long as the process runs. After a failed bind it writes
// the one log record "Ririv Uvezuz could not listen on port {}: {}" and returns.
boost::asio::awaitable<void> run_server(Shared<config::BridgeConfig> config, Shared<JobLog> job_log,
                                        std::uint16_t port);

}  // namespace server
