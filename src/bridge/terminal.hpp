#pragma once
// Payment-terminal relay: the page opens a TCP connection to a terminal on the local network,
// sends bytes and receives them one frame of the terminal's protocol at a time, all as base64.
// The relay only splits frames; it never interprets the terminal protocol.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "bridge/reply.hpp"
#include "bridge/terminal_framing.hpp"

namespace terminal {

// The open terminal connection of one WebSocket connection; dropping it closes the socket.
struct TerminalSession {
  boost::asio::ip::tcp::socket stream;
  std::vector<std::uint8_t> buffer;  // received and not yet returned
  TerminalFraming framing;
  // Set once a read found the stream at its end or failed. Later reads would wait for
  // readiness the socket never signals again, so they answer "eof" without reading, as the
  // system does for a socket read after its end.
  bool ended = false;
};

// Bytes the page may send in one "send", after decoding.
inline constexpr std::size_t kMaxSendBytes = 262'144;
// Bytes taken from the socket in one read.
inline constexpr std::size_t kMaxReadBytes = 4'096;

// Name lookups of terminal hosts the whole process runs at once. The system resolver may wait
// on the network for long, and every page may ask for a name of its own: the other lookups
// wait for their turn holding no thread.
inline constexpr std::size_t kLookupsAtOnce = 4;

inline constexpr std::chrono::milliseconds kDefaultTimeout{10'000};
inline constexpr std::chrono::milliseconds kMaxTimeout{300'000};

// The value of the "terminal" member (null when absent) if `text` is a JSON object whose
// "type" is "terminal"; nothing for any other text, which is then an ordinary job. A text of
// more values than a job message may hold (limits::kMaxJobValues) counts as other text.
std::optional<nlohmann::json> terminal_request(std::string_view text);

// Performs one relay action ("open", "send", "recv", "close") on the connection's slot and
// returns its reply. Failures are replies; none of them closes the WebSocket connection.
boost::asio::awaitable<reply::Reply> handle_terminal(nlohmann::json value,
                                                     std::optional<TerminalSession>& slot);

// "timeout_ms" when it is a non-negative JSON integer, else `fallback`; capped at 300 s.
std::chrono::milliseconds timeout_from_ms(nlohmann::json value, std::chrono::milliseconds fallback);

// True for the loopback, private and link-local ranges the relay may connect to.
bool is_private_address(const boost::asio::ip::address& address);

}  // namespace terminal
