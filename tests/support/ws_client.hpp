#pragma once
// A WebSocket client for tests, the way a point-of-sale page talks to the bridge: connects
// to 127.0.0.1, upgrades with a request target and an optional Origin, sends and reads
// messages. Every operation gives up after a generous deadline instead of hanging a test.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace test_support {

struct WsOptions {
  WsOptions(std::string target = "/", std::optional<std::string> origin = std::nullopt,
            std::string local_address = {})
      : target(std::move(target)), origin(std::move(origin)), local_address(std::move(local_address)) {}

  std::string target;                 // request target, e.g. "/?token=ABCD2345"
  std::optional<std::string> origin;  // the Origin header, none when empty
  std::string local_address;          // bind the client to this address first (e.g. "127.0.0.2")
  std::chrono::milliseconds deadline = std::chrono::seconds(30);
};

class WsClient {
 public:
  // Connects and upgrades; the error names what failed (a refused upgrade included).
  static Result<std::unique_ptr<WsClient>> connect(std::uint16_t port, WsOptions options = {});
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  Result<void> send_text(std::string_view text);
  Result<void> send_binary(std::string_view bytes);
  Result<void> ping();
  // The next message, which must be a text message.
  Result<std::string> read_text();
  // send_text, then read_text.
  Result<std::string> request(std::string_view text);
  // The closing handshake; then the server's side of the connection is gone.
  Result<void> close();

 private:
  struct Impl;
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// An upgrade request as a browser sends it, with the given target and optional Origin.
std::string upgrade_request(std::uint16_t port, std::string_view target,
                            const std::optional<std::string>& origin = std::nullopt);

// Sends `request` over a fresh connection and returns every byte the server writes until it
// closes the connection (or the deadline passes: then an error).
Result<std::string> exchange_raw(std::uint16_t port, std::string_view request,
                                 std::chrono::milliseconds deadline = std::chrono::seconds(30));

// A reply's text, or what kept it from coming, for comparing with the text expected.
std::string text_of(const Result<std::string>& result);

}  // namespace test_support
