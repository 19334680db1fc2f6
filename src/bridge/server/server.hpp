#pragma once
// The loopback WebSocket server: listener, pairing check and one task per connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "bridge/config.hpp"
#include "bridge/server/job_log.hpp"
#include "bridge/server/jobs.hpp"
#include "common/guarded.hpp"
#include "common/result.hpp"

namespace server {

// How long a peer may take to send its upgrade request and be answered.
inline constexpr std::chrono::seconds kUpgradeDeadline{10};

// How many connections may wait for their upgrade request at once; a newer one pushes out
// the one that has waited longest.
inline constexpr std::size_t kMaxPendingUpgrades = 64;

// Listens on 127.0.0.1:`port` for as long as the process runs. After a failed bind it writes
// the one log record "Ririv Uvezuz could not listen on port {}: {}" and returns.
boost::asio::awaitable<void> run_server(Shared<config::BridgeConfig> config, Shared<JobLog> job_log,
                                        std::uint16_t port);

// The two halves of run_server, apart so that tests can listen on a free port (port 0) and
// learn it before serving.
Result<boost::asio::ip::tcp::acceptor, boost::system::error_code> bind_listener(
    const boost::asio::any_io_executor& executor, std::uint16_t port);

// How long a connection may take over its upgrade, and how many may be at it at once.
struct UpgradeLimits {
  std::chrono::nanoseconds deadline = kUpgradeDeadline;
  std::size_t max_pending = kMaxPendingUpgrades;
};

// Accepts until the acceptor is closed; one connection task per loopback peer, spread over the
// loops of the runtime that the acceptor's executor belongs to.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, ServerContext context,
                                   UpgradeLimits limits = {});

// 127.0.0.0/8 and ::1. An IPv4-mapped IPv6 address is not loopback.
bool is_loopback_peer(const boost::asio::ip::address& address);

}  // namespace server
