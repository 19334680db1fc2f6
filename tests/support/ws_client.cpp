#include "support/ws_client.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace test_support {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);

std::string describe(std::string_view what, const boost::system::error_code& error) {
  return std::string(what) + ": " + error.message();
}

// Runs one coroutine on `io` to its end. The stream's own expiry bounds each operation.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

asio::awaitable<Result<void>> connect_socket(beast::tcp_stream& stream, std::uint16_t port,
                                             const std::string& local_address) {
  const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
  if (!local_address.empty()) {
    boost::system::error_code error;
    stream.socket().open(tcp::v4(), error);
    if (!error) stream.socket().bind(tcp::endpoint(asio::ip::make_address(local_address), 0), error);
    if (error) co_return fail(describe("bind", error));
  }
  if (auto [error] = co_await stream.async_connect(server, kNothrow); error)
    co_return fail(describe("connect", error));
  co_return Result<void>{};
}

}  // namespace

struct WsClient::Impl {
  explicit Impl(std::chrono::milliseconds deadline) : deadline(deadline) {}

  asio::io_context io;
  std::chrono::milliseconds deadline;
  websocket::stream<beast::tcp_stream> ws{io};

  template <class T>
  T run(asio::awaitable<T> task) {
    beast::get_lowest_layer(ws).expires_after(deadline);
    return test_support::run(io, std::move(task));
  }

  asio::awaitable<Result<void>> write(std::string_view bytes, bool text) {
    ws.text(text);
    if (auto [error, _] = co_await ws.async_write(asio::buffer(bytes), kNothrow); error)
      co_return fail(describe("write", error));
    co_return Result<void>{};
  }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() = default;

Result<std::unique_ptr<WsClient>> WsClient::connect(std::uint16_t port, WsOptions options) {
  auto impl = std::make_unique<Impl>(options.deadline);
  Impl& self = *impl;
  auto connected = self.run([&]() -> asio::awaitable<Result<void>> {
    auto& stream = beast::get_lowest_layer(self.ws);
    if (auto socket = co_await connect_socket(stream, port, options.local_address); !socket)
      co_return fail(socket.error());
    self.ws.set_option(
        websocket::stream_base::decorator([origin = options.origin](websocket::request_type& req) {
          if (origin) req.set(http::field::origin, *origin);
        }));
    websocket::response_type response;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (auto [error] = co_await self.ws.async_handshake(response, host, options.target, kNothrow); error)
      co_return fail(describe("upgrade", error) + " (status " + std::to_string(response.result_int()) + ")");
    co_return Result<void>{};
  }());
  if (!connected) return fail(connected.error());
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

Result<void> WsClient::send_text(std::string_view text) {
  return impl_->run(impl_->write(text, true));
}

Result<void> WsClient::send_binary(std::string_view bytes) {
  return impl_->run(impl_->write(bytes, false));
}

Result<void> WsClient::ping() {
  return impl_->run([](Impl& self) -> asio::awaitable<Result<void>> {
    if (auto [error] = co_await self.ws.async_ping({}, kNothrow); error)
      co_return fail(describe("ping", error));
    co_return Result<void>{};
  }(*impl_));
}

Result<std::string> WsClient::read_text() {
  return impl_->run([](Impl& self) -> asio::awaitable<Result<std::string>> {
    beast::flat_buffer buffer;
    if (auto [error, _] = co_await self.ws.async_read(buffer, kNothrow); error)
      co_return fail(describe("read", error));
    if (!self.ws.got_text()) co_return fail("read: a binary message");
    co_return Result<std::string>(boost::system::in_place_value, beast::buffers_to_string(buffer.data()));
  }(*impl_));
}

Result<std::string> WsClient::request(std::string_view text) {
  if (auto sent = send_text(text); !sent) return fail(sent.error());
  return read_text();
}

Result<void> WsClient::close() {
  return impl_->run([](Impl& self) -> asio::awaitable<Result<void>> {
    if (auto [error] = co_await self.ws.async_close(websocket::close_code::normal, kNothrow); error)
      co_return fail(describe("close", error));
    co_return Result<void>{};
  }(*impl_));
}

std::string upgrade_request(std::uint16_t port, std::string_view target,
                            const std::optional<std::string>& origin) {
  std::string request = "GET " + std::string(target) + " HTTP/1.1\r\n";
  request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  request += "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
  request += "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  if (origin) request += "Origin: " + *origin + "\r\n";
  return request + "\r\n";
}

Result<std::string> exchange_raw(std::uint16_t port, std::string_view request,
                                 std::chrono::milliseconds deadline) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(deadline);
  return run(io, [&]() -> asio::awaitable<Result<std::string>> {
    if (auto connected = co_await connect_socket(stream, port, {}); !connected)
      co_return fail(connected.error());
    if (auto [error, _] = co_await asio::async_write(stream, asio::buffer(request), kNothrow); error)
      co_return fail(describe("write", error));
    std::string received;
    auto buffer = asio::dynamic_buffer(received);
    for (;;) {
      auto [error, n] = co_await stream.async_read_some(buffer.prepare(4096), kNothrow);
      buffer.commit(n);
      if (error == asio::error::eof) co_return Result<std::string>(boost::system::in_place_value, received);
      if (error) co_return fail(describe("read", error));
    }
  }());
}

std::string text_of(const Result<std::string>& result) {
  return result ? *result : "(failed: " + result.error() + ")";
}

}  // namespace test_support
