#include "sim/payment_terminal.hpp"

#include <array>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace sim {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

struct PaymentTerminal::Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)), activity(socket.get_executor()) {}

  tcp::socket socket;
  // Cancelled whenever bytes arrive or reading ends, to wake a waiting AwaitBytes step.
  asio::steady_timer activity;
  std::size_t received = 0;
  bool reading = true;
  bool reset_by_script = false;
};

PaymentTerminal::PaymentTerminal(std::vector<Step> script, asio::ip::address listen)
    : script_(std::move(script)), acceptor_(io_, tcp::endpoint(listen, 0)) {
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

PaymentTerminal::~PaymentTerminal() {
  io_.stop();
  thread_.join();
}

asio::awaitable<void> PaymentTerminal::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
    if (ec) co_return;
    // Each Send step should leave at once, so that pieces reach the relay apart.
    socket.set_option(tcp::no_delay(true), ec);
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    auto connection = std::make_shared<Connection>(std::move(socket));
    asio::co_spawn(io_, record(connection), asio::detached);
    asio::co_spawn(io_, play(connection), asio::detached);
  }
}

asio::awaitable<void> PaymentTerminal::record(std::shared_ptr<Connection> c) {
  std::array<std::uint8_t, 65'536> chunk;
  for (;;) {
    auto [ec, n] = co_await c->socket.async_read_some(asio::buffer(chunk), use_tuple);
    if (n > 0) {
      c->received += n;
      std::lock_guard lock(mutex_);
      received_.insert(received_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    c->activity.cancel();
    changed_.notify_all();
    if (ec) break;
  }
  c->reading = false;
  c->activity.cancel();
  if (c->reset_by_script) co_return;
  {
    std::lock_guard lock(mutex_);
    ++hangups_;
  }
  changed_.notify_all();
}

asio::awaitable<void> PaymentTerminal::play(std::shared_ptr<Connection> c) {
  asio::steady_timer timer(io_);
  for (const Step& step : script_) {
    error_code ec;
    if (const auto* send = std::get_if<Send>(&step)) {
      std::tie(ec, std::ignore) = co_await asio::async_write(c->socket, asio::buffer(send->bytes), use_tuple);
    } else if (const auto* pause = std::get_if<Pause>(&step)) {
      timer.expires_after(pause->duration);
      co_await timer.async_wait(use_tuple);
    } else if (const auto* await = std::get_if<AwaitBytes>(&step)) {
      while (c->reading && c->received < await->total) {
        c->activity.expires_at(asio::steady_timer::time_point::max());
        co_await c->activity.async_wait(use_tuple);
      }
      if (c->received < await->total) co_return;
    } else if (std::holds_alternative<Close>(step)) {
      c->socket.shutdown(tcp::socket::shutdown_send, ec);
    } else if (std::holds_alternative<Reset>(step)) {
      c->reset_by_script = true;
      c->socket.set_option(asio::socket_base::linger(true, 0), ec);
      c->socket.close(ec);
      co_return;
    }
    if (ec) co_return;
  }
}

PaymentTerminal::Bytes PaymentTerminal::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t PaymentTerminal::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::size_t PaymentTerminal::hangups() const {
  std::lock_guard lock(mutex_);
  return hangups_;
}

template <class Predicate>
bool PaymentTerminal::wait(std::chrono::milliseconds timeout, Predicate predicate) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, predicate);
}

bool PaymentTerminal::wait_for_received(std::size_t count, std::chrono::milliseconds timeout) const {
  return wait(timeout, [&] { return received_.size() >= count; });
}

bool PaymentTerminal::wait_for_hangups(std::size_t count, std::chrono::milliseconds timeout) const {
  return wait(timeout, [&] { return hangups_ >= count; });
}

std::vector<PaymentTerminal::Step> PaymentTerminal::pieces(const Bytes& stream,
                                                           const std::vector<std::size_t>& cuts,
                                                           std::chrono::milliseconds pause) {
  std::vector<Step> steps;
  std::size_t from = 0;
  for (std::size_t to : cuts) {
    steps.push_back(Send{Bytes(stream.begin() + from, stream.begin() + to)});
    steps.push_back(Pause{pause});
    from = to;
  }
  steps.push_back(Send{Bytes(stream.begin() + from, stream.end())});
  return steps;
}

}  // namespace sim
