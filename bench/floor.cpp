/*
 * Runs three loopback servers on ports the system picks, prints their ports on one line, and
 * serves until standard input ends. Each acceptor runs in its own coroutine, which accepts every
 * connection onto the loop that runtime::next_loop gives and spawns the matching handler there.
 * Handlers take errors as values, so a failed read or write ends only that connection's coroutine.
 */
#include "floor.hpp"

#include <array>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "bridge/runtime.hpp"

namespace bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Errors come back as the tuple's first element instead of as exceptions.
constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> ping_pong(tcp::socket socket) {
  // The two sizes are read in the machine's byte order.
  std::array<std::uint32_t, 2> sizes{};
  if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(sizes), kNothrow); ec) co_return;
  std::vector<char> request(sizes[0]);
  // The reply is built once; every answer sends the same bytes.
  const std::vector<char> reply(sizes[1], 'r');
  for (;;) {
    if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(request), kNothrow); ec) co_return;
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(reply), kNothrow); ec) co_return;
  }
}

asio::awaitable<void> echo(tcp::socket socket) {
  websocket::stream<beast::tcp_stream> ws(std::move(socket));
  if (auto [ec] = co_await ws.async_accept(kNothrow); ec) co_return;
  for (;;) {
    beast::flat_buffer buffer;
    if (auto [ec, n] = co_await ws.async_read(buffer, kNothrow); ec) co_return;
    // Each reply goes out as a text frame.
    ws.text(true);
    if (auto [ec, n] = co_await ws.async_write(asio::buffer(kPrintReply), kNothrow); ec) co_return;
  }
}

asio::awaitable<void> sink(tcp::socket socket) {
  // Reads and drops bytes until the peer closes, which arrives as an error.
  std::array<char, 65536> chunk;
  for (;;)
    if (auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kNothrow); ec) co_return;
}

// Spreads connections over the loops as the bridge does.
template <class Serve>
asio::awaitable<void> accept_all(tcp::acceptor acceptor, Serve serve) {
  for (;;) {
    const auto loop = runtime::next_loop(acceptor.get_executor());
    // The socket is bound to the chosen loop, so its handlers run there and not on the acceptor's
    // loop.
    auto [ec, socket] = co_await acceptor.async_accept(loop, kNothrow);
    if (ec) co_return;
    asio::co_spawn(loop, serve(std::move(socket)), asio::detached);
  }
}

tcp::acceptor listen(asio::io_context& io) {
  // Port 0 lets the system choose a free port.
  return tcp::acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
}

}  // namespace

int run_floor() {
  // The same loops as the bridge's runtime.
  runtime::Runtime runtime;
  auto& io = runtime.io();
  auto ping = listen(io), ws = listen(io), printer = listen(io);
  // std::endl flushes the line, which standard output through a pipe would otherwise hold in its
  // buffer, so the parent waiting for its first line receives it.
  std::cout << "ports " << ping.local_endpoint().port() << ' ' << ws.local_endpoint().port() << ' '
            << printer.local_endpoint().port() << std::endl;
  asio::co_spawn(io, accept_all(std::move(ping), ping_pong), asio::detached);
  asio::co_spawn(io, accept_all(std::move(ws), echo), asio::detached);
  asio::co_spawn(io, accept_all(std::move(printer), sink), asio::detached);
  // Blocks the main thread; closing the pipe on standard input is what ends the process.
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}

}  // namespace bench
