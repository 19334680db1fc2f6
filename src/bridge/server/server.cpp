#include "bridge/server/server.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "bridge/log.hpp"
#include "bridge/message_limits.hpp"
#include "bridge/reply.hpp"
#include "bridge/runtime.hpp"
#include "bridge/server/idle_trim.hpp"
#include "bridge/server/message_handoff.hpp"
#include "bridge/server/page_departure.hpp"
#include "bridge/server/pairing.hpp"
#include "bridge/server/pending_upgrades.hpp"
#include "bridge/terminal.hpp"
#include "common/strict_json/document.hpp"
#include "platform/descriptors.hpp"
#include "platform/listening_port.hpp"
#include "platform/tcp.hpp"

namespace server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using reply::Reply;
using namespace asio::experimental::awaitable_operators;

constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);
// For the steps of every message: awaited in place, without a coroutine frame of their own.
constexpr auto kNothrowDeferred = asio::as_tuple(asio::deferred);

// Written by hand so that it is exactly these bytes: no Content-Length, no other header.
constexpr std::string_view kRefusal = "HTTP/1.1 403 Forbidden\r\n\r\nnot paired";

// After a failed accept (for example when the process runs out of descriptors) the next
// accept would fail at once again; a short pause keeps the loop from spinning.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);

// The first read of a message asks for this much at most; each later one for as much as has
// already arrived, up to kLargestPiece.
constexpr std::size_t kFirstPiece = 64 * 1024;
// One read unmasks and checks its piece in one turn of the event loop: the bound keeps a page
// that sends a large message from holding the other pages of its loop for long.
constexpr std::size_t kLargestPiece = 128 * 1024;

std::string system_error_text(const boost::system::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::optional<std::string> origin_header(const http::request<http::empty_body>& request) {
  const auto it = request.find(http::field::origin);
  if (it == request.end()) return std::nullopt;
  return std::string(it->value());
}

// Whether the message's first top-level "type" is "terminal". Only such messages are read in
// full for the relay; every other one is read once, by the job reader. A message that repeats
// "type" is a bad job whichever way it is routed. Reading stops at "type" (a print job carries
// up to 2 MiB of text after it), or at the job reader's bounds, past which the message is a bad
// job anyway: a "type" after a huge array is not looked for through all of it.
bool names_terminal(std::string_view text) {
  return strict_json::first_text_member(
             text, "type", {.max_depth = limits::kMaxJobDepth, .max_values = limits::kMaxJobValues}) ==
         "terminal";
}

// What a connection's reader and its jobs share, on the connection's loop.
struct Page {
  explicit Page(const asio::any_io_executor& loop) : messages(loop) {}

  MessageHandoff messages;
  PageDeparture departure;
  // Closed with the page, which closes the link to the terminal.
  std::optional<terminal::TerminalSession> terminal_session;
};

// The reply to one message; none when the job ended without one: the page left while a
// scale or terminal action waited, or the job failed unexpectedly.
asio::awaitable<std::optional<Reply>> answer(std::string text, const ServerContext& context, Page& page) {
  // A large message is in flight until its reply is made; the heap gives its free memory back
  // only once none has been for a while.
  const auto large = hold_if_large(text.size());
  try {
    if (names_terminal(text)) {
      if (auto request = terminal::terminal_request(text)) {
        co_return co_await page.departure.unless_gone(
            terminal::handle_terminal(std::move(*request), page.terminal_session));
      }
    }
    co_return co_await dispatch_job(std::move(text), context, page.departure);
  } catch (...) {
    co_return std::nullopt;
  }
}

// The terminal's link ends with its page at once, even while a print of the page runs on; an
// action under way on it ends with it.
void close_terminal_link(std::optional<terminal::TerminalSession>& session) {
  if (!session) return;
  boost::system::error_code ignored;
  session->stream.close(ignored);
}

asio::awaitable<void> refuse(beast::tcp_stream& stream) {
  co_await asio::async_write(stream, asio::buffer(kRefusal), kNothrow);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// A connection's place among those still upgrading, taken when it is accepted, so that
// "waited longest" follows the order of arrival whichever loops the connections run on.
struct UpgradePlace {
  // Set and read only on the connection's own loop.
  struct PushOut {
    bool requested = false;
    beast::tcp_stream* reading = nullptr;  // the stream whose request is being read
  };

  std::optional<PendingUpgrades::Ticket> ticket;
  std::shared_ptr<PushOut> push_out = std::make_shared<PushOut>();
};

// The stream whose request is read, for the push-out to close, for as long as it lives here.
class ReadingRequest {
 public:
  ReadingRequest(UpgradePlace::PushOut& push_out, beast::tcp_stream& stream) : push_out_(push_out) {
    push_out_.reading = &stream;
  }
  ~ReadingRequest() { push_out_.reading = nullptr; }
  ReadingRequest(const ReadingRequest&) = delete;
  ReadingRequest& operator=(const ReadingRequest&) = delete;

 private:
  UpgradePlace::PushOut& push_out_;
};

UpgradePlace take_place(PendingUpgrades& pending, const asio::any_io_executor& loop) {
  UpgradePlace place;
  // Pushed out, the connection hears of it on its own loop, where its read runs: a read not
  // yet begun then never begins, and one under way has its stream closed under it. Closing
  // ends the read whichever of its steps it is at; a cancellation would reach only a step
  // that is waiting at that moment, and between two of them it would be lost.
  place.ticket.emplace(pending.enter([loop, push_out = place.push_out] {
    asio::post(loop, [push_out] {
      push_out->requested = true;
      boost::system::error_code ignored;
      if (push_out->reading) push_out->reading->socket().close(ignored);
    });
  }));
  return place;
}

// The upgrade request, or nothing when it did not come whole: the peer went away, sent
// something else, missed the stream's deadline or was pushed out by newer connections.
// An upgrade request has no body; like the WebSocket library's own handshake, the reader
// takes none, so no announced length makes it set memory aside.
asio::awaitable<std::optional<http::request<http::empty_body>>> read_upgrade_request(
    beast::tcp_stream& stream, UpgradePlace place) {
  UpgradePlace::PushOut& push_out = *place.push_out;
  if (push_out.requested) co_return std::nullopt;
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  const ReadingRequest reading(push_out, stream);
  auto [error, _] = co_await http::async_read(stream, buffer, parser, kNothrow);
  if (error) co_return std::nullopt;
  co_return parser.release();
}

// Reads the upgrade request and admits it, or writes the refusal. Returns the open
// WebSocket, or nothing when the connection is to end.
asio::awaitable<std::optional<websocket::stream<beast::tcp_stream>>> upgrade(
    tcp::socket socket, const config::BridgeConfig& snapshot, std::chrono::nanoseconds deadline,
    UpgradePlace place) {
  beast::tcp_stream stream(std::move(socket));
  // The request and the answer to it within one deadline: a peer that sends its request a
  // byte at a time, or never, does not keep its connection.
  stream.expires_after(deadline);
  const auto request = co_await read_upgrade_request(stream, std::move(place));
  if (!request) co_return std::nullopt;
  // A request that is no upgrade at all is left to the WebSocket library to answer.
  if (websocket::is_upgrade(*request)) {
    if (!authorize_upgrade(request->target(), origin_header(*request), snapshot)) {
      co_await refuse(stream);
      co_return std::nullopt;
    }
  }
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  ws.read_message_max(limits::kMaxMessageBytes);
  if (auto [error] = co_await ws.async_accept(*request, kNothrow); error) co_return std::nullopt;
  // A page may stay connected and quiet for as long as it likes.
  beast::get_lowest_layer(ws).expires_never();
  co_return std::move(ws);
}

// The next message as text, or nothing when the connection is over. It is read in pieces as
// large as what has already come (at least kFirstPiece, at most kLargestPiece), so the memory
// it holds grows with the bytes that arrived and never with the length a frame header
// announces. The buffer is not zero-filled as it grows (a string grown piece by piece would be
// filled with zeros again for all of a 2.8 MB job still to come); the copy into the job's text
// is one pass, and the buffer is gone before the job runs.
asio::awaitable<std::optional<std::string>> read_message(websocket::stream<beast::tcp_stream>& ws) {
  beast::flat_buffer buffer;
  do {
    const std::size_t piece = std::clamp(buffer.size(), kFirstPiece, kLargestPiece);
    if (auto [error, _] = co_await ws.async_read_some(buffer, piece, kNothrowDeferred); error)
      co_return std::nullopt;
  } while (!ws.is_message_done());
  co_return beast::buffers_to_string(buffer.data());
}

// Reads the connection's messages until it ends. It reads one ahead of the job that runs, so
// that the page's departure is seen while that job waits for its device: what serves only the
// page then ends (see PageDeparture). Every message read is still answered by its job.
asio::awaitable<void> read_messages(websocket::stream<beast::tcp_stream>& ws, Page& page) {
  const auto loop = co_await asio::this_coro::executor;
  for (;;) {
    auto text = co_await read_message(ws);
    if (!text) break;
    if (!page.messages.hand_over(Message{std::move(*text), ws.got_text()})) {
      const bool taken = co_await page.messages.until_taken();
      if (!taken) break;
    }
    // A job taken has run until it first waited, its reply on its way. The next read starts
    // after the turns already due on the loop: on a busy loop the page's next message has
    // often come by then, and is read without a wait.
    co_await asio::post(loop, asio::deferred);
  }
  page.departure.happened();
  close_terminal_link(page.terminal_session);
  page.messages.finish();
}

// Answers the messages in turn, until the reader has seen the page leave and every message it
// read has had its job. A page that has left gets no more replies; its prints and fiscal jobs
// run on to their ends and are journalled.
asio::awaitable<void> answer_messages(websocket::stream<beast::tcp_stream>& ws, Page& page,
                                      const ServerContext& context) {
  for (;;) {
    auto message = co_await page.messages.receive();
    if (!message) break;
    // Binary messages carry no job; control frames never surface here.
    if (!message->is_text) continue;
    const auto reply = co_await answer(std::move(message->text), context, page);
    if (page.departure.has_happened()) {
      page.terminal_session.reset();
      continue;
    }
    if (!reply) break;
    // A page that has closed its end is gone, though messages it sent before may still wait to
    // be read. A reply would be answered with a reset, and the stream, failed by the write,
    // would read nothing more: those messages' jobs would be lost.
    if (platform::peer_has_left(beast::get_lowest_layer(ws).socket().native_handle())) continue;
    ws.text(true);
    const std::string wire = reply::write_reply(*reply);
    // A reply that cannot be sent means the page has gone; the reader, whose reads now fail
    // too, sees it, and the messages it had read are still answered.
    (void)co_await ws.async_write(asio::buffer(wire), kNothrowDeferred);
  }
  // The reader's read ends once the socket is gone.
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().close(ignored);
  page.messages.close();
}

// Ends with its connection: the memory the connection held then goes back to the heap, which
// gives it back to the system once no connection has ended for a while, so that a burst of
// connections leaves no more behind than a burst of large messages does.
struct ConnectionMemory {
  ~ConnectionMemory() { connection_ended(); }
};

asio::awaitable<void> handle_connection(tcp::socket socket, ServerContext context,
                                        std::chrono::nanoseconds upgrade_deadline, UpgradePlace place) {
  const ConnectionMemory memory;
  // The configuration as it was when the page connected; each job takes its own copy.
  const config::BridgeConfig snapshot = context.config->copy();
  auto ws = co_await upgrade(std::move(socket), snapshot, upgrade_deadline, std::move(place));
  if (!ws) co_return;
  const auto loop = co_await asio::this_coro::executor;
  Page page(loop);
  co_await (read_messages(*ws, page) && answer_messages(*ws, page, context));
}

}  // namespace

bool is_loopback_peer(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == asio::ip::address_v6::loopback();
}

Result<tcp::acceptor, boost::system::error_code> bind_listener(const asio::any_io_executor& executor,
                                                               std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) platform::keep_from_children(acceptor.native_handle());
  if (!error) error = platform::hold_port_alone(acceptor.native_handle());
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(tcp::acceptor::max_listen_connections, error);
  if (!error) return acceptor;
  return fail(error);
}

asio::awaitable<void> serve(tcp::acceptor acceptor, ServerContext context, UpgradeLimits limits) {
  const auto pending = std::make_shared<PendingUpgrades>(limits.max_pending);
  asio::steady_timer pause(acceptor.get_executor());
  while (acceptor.is_open()) {
    // Connections take the runtime's loops in turn; the socket is accepted straight onto the
    // loop that will serve it, and its whole task runs on that loop's one thread.
    const asio::any_io_executor loop = runtime::next_loop(acceptor.get_executor());
    auto [error, socket] = co_await acceptor.async_accept(loop, kNothrow);
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      pause.expires_after(kAcceptRetryPause);
      co_await pause.async_wait(kNothrow);
      continue;
    }
    boost::system::error_code peer_error;
    const tcp::endpoint peer = socket.remote_endpoint(peer_error);
    // Anything but a loopback peer is closed (by the socket going out of scope) unanswered.
    if (peer_error || !is_loopback_peer(peer.address())) continue;
    platform::keep_from_children(socket.native_handle());
    UpgradePlace place = take_place(*pending, loop);
    asio::co_spawn(loop, handle_connection(std::move(socket), context, limits.deadline, std::move(place)),
                   asio::detached);
  }
}

asio::awaitable<void> run_server(Shared<config::BridgeConfig> config, Shared<JobLog> job_log,
                                 std::uint16_t port) {
  auto acceptor = bind_listener(co_await asio::this_coro::executor, port);
  if (!acceptor) {
    logging::error("Ririv Uvezuz could not listen on port " + std::to_string(port) + ": " +
                   system_error_text(acceptor.error()));
    co_return;
  }
  // One memory of the last receipt for every connection, for as long as the server runs.
  co_await serve(std::move(*acceptor), new_server_context(std::move(config), std::move(job_log)));
}

}  // namespace server
