#include "bridge/terminal.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "bridge/base64.hpp"
#include "bridge/device/gate.hpp"
#include "bridge/device/lookup.hpp"
#include "bridge/message_limits.hpp"
#include "common/result.hpp"
#include "common/strict_json/document.hpp"
#include "common/strict_json/records.hpp"
#include "platform/descriptors.hpp"

namespace terminal {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using nlohmann::json;
using reply::Code;
using reply::error_reply;
using reply::Reply;
using Clock = std::chrono::steady_clock;
using device::Endpoints;

// Canonical base64 of kMaxSendBytes bytes; anything longer cannot decode to an allowed size.
constexpr std::size_t kMaxSendText = 4 * ((kMaxSendBytes + 2) / 3);

Reply ok_reply() {
  return {{"ok", true}};
}
Reply bad_job() {
  return error_reply(Code::BadJob);
}

enum class Action { Open, Send, Recv, Close };

constexpr std::string_view kActions[] = {"open", "send", "recv", "close"};

strict_json::Texts texts_of(Action) {
  return kActions;
}

// What a request may carry. Each action uses members of its own: one that is missing or of
// another type counts as absent, and the action refuses the request if it needs it.
struct Request {
  std::optional<Action> action;
  std::optional<TerminalFraming> framing;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> data;
  std::optional<std::uint64_t> timeout_ms;
};

void read_members(strict_json::RecordReader& r, Request& out) {
  r.lenient("action", out.action);
  r.lenient("framing", out.framing);
  r.lenient("host", out.host);
  r.lenient("port", out.port);
  r.lenient("data", out.data);
  r.lenient("timeout_ms", out.timeout_ms);
}

// A message that may carry a relay request; null when it carries none.
struct Message {
  std::string type;
  nlohmann::json terminal;
};

void read_members(strict_json::RecordReader& r, Message& out) {
  r.required("type", out.type);
  r.optional("terminal", out.terminal);
}

// A request that is no object has no members. The request was taken out of its message, so
// a repeated key counts once, with its last value.
Request read_request(nlohmann::json& value) {
  auto request = strict_json::read_value<Request>(value, nullptr);
  return request ? std::move(*request) : Request{};
}

std::chrono::milliseconds time_limit(const Request& request, std::chrono::milliseconds fallback) {
  if (!request.timeout_ms) return fallback;
  if (*request.timeout_ms > static_cast<std::uint64_t>(kMaxTimeout.count())) return kMaxTimeout;
  return std::chrono::milliseconds(*request.timeout_ms);
}

// The detail of a failed read or write.
std::string io_detail(const error_code& ec) {
  namespace e = asio::error;
  if (ec == e::connection_reset || ec == e::connection_aborted || ec == e::broken_pipe ||
      ec == e::timed_out) {
    return "reset";
  }
  if (ec == e::eof) return "eof";
  return "io";
}

std::string connect_detail(const error_code& ec) {
  namespace e = asio::error;
  if (ec == e::connection_refused) return "refused";
  if (ec == e::host_unreachable || ec == e::network_unreachable) return "no_route";
  if (ec == e::timed_out) return "connect_timeout";
  return "io";
}

// --- connection ------------------------------------------------------------------------------

// The lookups of the whole process, kLookupsAtOnce at a time.
const device::Gate& host_lookups() {
  static const device::Gate gate({.workers = kLookupsAtOnce});
  return gate;
}

// A name's lookup has no time limit of its own: the resolver's limits bound it. A page that
// leaves while its lookup waits for its turn withdraws it.
asio::awaitable<std::optional<Endpoints>> resolve(const std::string& host, std::uint16_t port) {
  error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) co_return Endpoints{tcp::endpoint(literal, port)};
  // The resolver would answer an empty name with this machine's own addresses; no terminal
  // is called "".
  if (host.empty()) co_return std::nullopt;
  auto work = [host, port] { return device::look_up(host, port); };
  auto found = co_await host_lookups().run(std::move(work));
  if (!found) co_return std::nullopt;
  co_return std::move(*found);
}

// Tries the endpoints in order until one accepts, all under one deadline.
asio::awaitable<Result<tcp::socket, error_code>> connect(const Endpoints& endpoints,
                                                         Clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  asio::steady_timer timer(executor, deadline);
  auto [order, connect_ec, endpoint, timer_ec] =
      co_await asio::experimental::make_parallel_group(asio::async_connect(socket, endpoints, asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // A connection made just as the deadline passed is still a connection.
  if (!connect_ec) co_return std::move(socket);
  if (connect_ec == asio::error::operation_aborted) co_return fail(error_code(asio::error::timed_out));
  co_return fail(connect_ec);
}

// --- actions ---------------------------------------------------------------------------------

asio::awaitable<Reply> open(const Request& request, std::optional<TerminalSession>& slot) {
  if (!request.framing || !request.host || !request.port) co_return bad_job();

  slot.reset();
  const auto limit = time_limit(request, kDefaultTimeout);
  if (*request.port == 0) co_return error_reply(Code::TerminalHostNotAllowed);

  const auto endpoints = co_await resolve(*request.host, *request.port);
  if (!endpoints) co_return error_reply(Code::TerminalUnreachable, "dns");
  const bool allowed = !endpoints->empty() && std::ranges::all_of(*endpoints, [](const tcp::endpoint& e) {
    return is_private_address(e.address());
  });
  if (!allowed) co_return error_reply(Code::TerminalHostNotAllowed);

  // The connect's time counts from the end of the lookup.
  auto socket = co_await connect(*endpoints, Clock::now() + limit);
  if (!socket) co_return error_reply(Code::TerminalUnreachable, connect_detail(socket.error()));
  error_code ignored;  // terminals work without it, only slower
  socket->set_option(tcp::no_delay(true), ignored);
  platform::keep_from_children(socket->native_handle());
  slot.emplace(TerminalSession{std::move(*socket), {}, *request.framing});
  co_return ok_reply();
}

asio::awaitable<Reply> send(const Request& request, TerminalSession& session) {
  if (!request.data || request.data->size() > kMaxSendText) co_return bad_job();
  const auto bytes = base64::decode(*request.data);
  if (!bytes || bytes->empty() || bytes->size() > kMaxSendBytes) co_return bad_job();
  // A terminal that stops reading would otherwise hold the page's connection for good, with
  // not even a "close" getting through; a write past its time limit counts as timed out.
  asio::steady_timer deadline(session.stream.get_executor(),
                              Clock::now() + time_limit(request, kDefaultTimeout));
  auto [order, write_ec, written, timer_ec] =
      co_await asio::experimental::make_parallel_group(
          asio::async_write(session.stream, asio::buffer(*bytes), asio::deferred),
          deadline.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (write_ec == asio::error::operation_aborted)
    co_return error_reply(Code::Closed, io_detail(asio::error::timed_out));
  if (write_ec) co_return error_reply(Code::Closed, io_detail(write_ec));
  co_return ok_reply();
}

Reply take_frame(std::vector<std::uint8_t>& buffer, std::size_t length) {
  const auto end = buffer.begin() + static_cast<std::ptrdiff_t>(length);
  Reply reply = ok_reply();
  reply["data"] = base64::encode(std::span<const std::uint8_t>(buffer.begin(), end));
  buffer.erase(buffer.begin(), end);
  return reply;
}

asio::awaitable<Reply> recv(const Request& request, TerminalSession& session) {
  asio::steady_timer deadline(session.stream.get_executor(),
                              Clock::now() + time_limit(request, kDefaultTimeout));
  std::array<std::uint8_t, kMaxReadBytes> scratch;
  for (;;) {
    const Split split = split_frame(session.buffer, session.framing);
    if (const auto* error = std::get_if<SplitError>(&split)) co_return error_reply(frame_error_code(*error));
    if (const auto* length = std::get_if<std::size_t>(&split)) co_return take_frame(session.buffer, *length);
    if (session.ended) co_return error_reply(Code::Closed, "eof");

    // Even when the deadline has passed, bytes the terminal already sent are read; the group
    // hands back what the read got whichever finished first, so nothing read is dropped.
    auto [order, read_ec, read, timer_ec] =
        co_await asio::experimental::make_parallel_group(
            session.stream.async_read_some(asio::buffer(scratch), asio::deferred),
            deadline.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    session.buffer.insert(session.buffer.end(), scratch.begin(),
                          scratch.begin() + static_cast<std::ptrdiff_t>(read));
    if (read > 0) continue;
    if (read_ec == asio::error::operation_aborted) co_return error_reply(Code::Timeout, "timeout");
    session.ended = true;
    co_return error_reply(Code::Closed, io_detail(read_ec));
  }
}

}  // namespace

std::optional<json> terminal_request(std::string_view text) {
  // Bounded like any job message: one that holds more values is left to the job reader,
  // which refuses it.
  auto document = strict_json::parse_strict(text, {.max_values = limits::kMaxJobValues});
  if (!document) return std::nullopt;
  // Read as a plain value: a key given twice counts once, with its last value.
  auto message = strict_json::read_value<Message>(document->value, nullptr);
  if (!message || message->type != "terminal") return std::nullopt;
  return std::move(message->terminal);
}

asio::awaitable<Reply> handle_terminal(json value, std::optional<TerminalSession>& slot) {
  Request request = read_request(value);
  if (!request.action) co_return bad_job();
  if (*request.action == Action::Close) {
    slot.reset();
    co_return ok_reply();
  }
  if (*request.action == Action::Open) co_return co_await open(request, slot);
  if (!slot) co_return error_reply(Code::Closed, "local");
  if (*request.action == Action::Send) co_return co_await send(request, *slot);
  co_return co_await recv(request, *slot);
}

std::chrono::milliseconds timeout_from_ms(json value, std::chrono::milliseconds fallback) {
  return time_limit(read_request(value), fallback);
}

bool is_private_address(const asio::ip::address& address) {
  if (address.is_v4()) {
    const auto b = address.to_v4().to_bytes();
    return b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
           (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
  }
  const auto v6 = address.to_v6();
  const auto b = v6.to_bytes();
  const unsigned first_group = unsigned{b[0]} << 8 | b[1];
  return v6.is_loopback() || (first_group & 0xFE00) == 0xFC00 || (first_group & 0xFFC0) == 0xFE80;
}

}  // namespace terminal
