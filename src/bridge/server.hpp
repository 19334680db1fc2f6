#pragma once
// The loopback WebSocket server: listener, pairing check and one task per connection.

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

// Listens on 127.0.0.1:`port` for as long as the process runs. After a failed bind it writes
// the one log record "Ririv Uvezuz could not listen on port {}: {}" and returns.
boost::asio::awaitable<void> run_server(Shared<config::BridgeConfig> config, Shared<JobLog> job_log,
                                        std::uint16_t port);

// The two halves of run_server, apart so that tests can listen on a free port (port 0) and
// learn it before serving.
Result<boost::asio::ip::tcp::acceptor, boost::system::error_code> bind_listener(
    const boost::asio::any_io_executor& executor, std::uint16_t port);
// Accepts until the acceptor is closed; one connection task per loopback peer, spread over the
// loops of the runtime that the acceptor's executor belongs to.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor acceptor, ServerContext context);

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
