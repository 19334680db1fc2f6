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
#include "common/guarded.hpp"
#include "bridge/job_log.hpp"
#include "bridge/jobs.hpp"
#include "common/result.hpp"

namespace server {

// The largest message a page may send. The largest valid job, a print of 2 MiB in base64
// inside its JSON, is about 2.8 MiB; a larger message is closed with 1009 ("message too big")
// before it is read whole.
inline constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;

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

// The upgrade check: the `token` query parameter of the request target against the pairing
// code, then the Origin header value (if one was sent) against the allowed sites. A pairing
// code that is empty admits nobody.
bool authorize_upgrade(std::string_view target, const std::optional<std::string>& origin,
                       const config::BridgeConfig& snapshot);

// "%XX" becomes its byte and "+" a space; the result is read as UTF-8 with each invalid
// sequence replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// Allowed when no sites are configured, or when the origin equals one of them once trailing
// "/" are removed from both.
bool origin_allowed(const config::BridgeConfig& config, const std::optional<std::string>& origin);

}  // namespace server
