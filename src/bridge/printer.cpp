#include "bridge/printer.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "bridge/device/lookup.hpp"
#include "bridge/device/registry.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/spooler.hpp"

namespace printer {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr const char* kOffline = "printer_offline";
constexpr const char* kTimeout = "printer_timeout";
constexpr const char* kBadName = "bad_printer_name";

// For the steps of a print that the page's departure must not stop (see run_print_job).
auto uninterrupted() {
  return asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable));
}

// The gate of the printer a configuration names: jobs for one printer, from every connection
// and the window, run its blocking calls on that printer's worker.
device::Gate printer_gate(const config::Network& printer) {
  return device::gate_for("printer network " + printer.host + ":" + std::to_string(printer.port));
}
device::Gate printer_gate(const config::Path& printer) {
  return device::gate_for("printer path " + printer.path);
}
device::Gate printer_gate(const config::System& printer) {
  return device::gate_for("printer queue " + printer.queue);
}

// Runs one blocking step of an attempt on the printer's worker: a step past its deadline is
// "printer_timeout", one that failed or was refused "printer_offline".
template <class Printer, class F>
asio::awaitable<Result<std::invoke_result_t<F&>>> run_step(const Printer& printer, F step,
                                                           device::Wait wait = {}) {
  auto done = co_await printer_gate(printer).run(std::move(step), wait);
  if (!done) co_return fail(done.error() == device::Refusal::timed_out ? kTimeout : kOffline);
  co_return std::move(*done);
}

// Address literals are used as written; names are looked up on the printer's worker, within
// the connect deadline.
asio::awaitable<Result<device::Endpoints>> resolve(const config::Network& target,
                                                   Clock::time_point deadline) {
  error_code ec;
  const auto address = asio::ip::make_address(target.host, ec);
  if (!ec) co_return device::Endpoints{{address, target.port}};
  // An empty name would make the lookup answer with this machine's own address.
  if (target.host.empty()) co_return fail(kOffline);
  // Named, not a temporary inside the co_await: g++ 12 copies such a closure bytewise.
  auto job = [host = target.host, port = target.port] { return device::look_up(host, port); };
  auto found = co_await run_step(target, std::move(job), {.deadline = deadline});
  if (!found) co_return fail(found.error());
  if (!*found || (*found)->empty()) co_return fail(kOffline);
  co_return std::move(**found);
}

// Writes every byte, then shuts down the sending side so the printer sees the job end.
asio::awaitable<error_code> write_network(beast::tcp_stream& stream, std::span<const std::uint8_t> data) {
  auto [ec, written] = co_await asio::async_write(stream, asio::buffer(data.data(), data.size()), uninterrupted());
  if (!ec) stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  co_return ec;
}

const char* network_code(const error_code& ec) {
  return ec == beast::error::timeout ? kTimeout : kOffline;
}

asio::awaitable<Result<void>> attempt_network(const config::Network& target,
                                              std::span<const std::uint8_t> data, const Timeouts& timeouts) {
  const auto deadline = Clock::now() + timeouts.connect;
  auto endpoints = co_await resolve(target, deadline);
  if (!endpoints) co_return fail(endpoints.error());
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_at(deadline);
  auto [ec, endpoint] = co_await stream.async_connect(*endpoints, uninterrupted());
  if (ec) co_return fail(network_code(ec));
  stream.expires_after(timeouts.write);
  ec = co_await write_network(stream, data);
  if (ec) co_return fail(network_code(ec));
  co_return Result<void>();
}

// A path has no deadline: a device that never takes the bytes holds its own worker and the
// jobs queued for it. The step owns its copy of the bytes, as every blocking step does.
asio::awaitable<Result<void>> attempt_path(const config::Path& target, std::span<const std::uint8_t> data) {
  auto work = [path = target.path, bytes = std::vector<std::uint8_t>(data.begin(), data.end())] {
    return platform::append_to_file(path, bytes);
  };
  auto appended = co_await run_step(target, std::move(work));
  if (!appended || !*appended) co_return fail(kOffline);
  co_return Result<void>();
}

bool usable_queue_name(std::string_view queue) {
  return queue.find('\0') == std::string_view::npos && !text::is_blank(queue);
}

// The body of a spooler attempt on the blocking pool. It owns copies of the queue name and the
// data: an attempt that overran its deadline runs on after the job has let go of both.
auto print_raw_blocking(std::string queue, std::span<const std::uint8_t> data) {
  return [queue = std::move(queue), bytes = std::vector<std::uint8_t>(data.begin(), data.end())] {
    return platform::print_raw(queue, bytes);
  };
}

// The deadline counts from the hand-over to the printer's gate: the wait for the turn is part
// of the document's time.
asio::awaitable<Result<void>> attempt_system(const config::System& target, std::span<const std::uint8_t> data,
                                             const Timeouts& timeouts) {
  if (!usable_queue_name(target.queue)) co_return fail(kBadName);
  auto job = print_raw_blocking(target.queue, data);
  auto printed = co_await run_step(target, std::move(job), {.deadline = Clock::now() + timeouts.spooler});
  if (!printed) co_return fail(printed.error());
  co_return std::move(*printed);
}

asio::awaitable<Result<void>> attempt(const config::PrinterKind& kind, std::span<const std::uint8_t> data,
                                      const Timeouts& timeouts) {
  if (const auto* network = std::get_if<config::Network>(&kind))
    co_return co_await attempt_network(*network, data, timeouts);
  if (const auto* path = std::get_if<config::Path>(&kind)) co_return co_await attempt_path(*path, data);
  co_return co_await attempt_system(std::get<config::System>(kind), data, timeouts);
}

}  // namespace

const config::PrinterConfig* find_printer(const std::vector<config::PrinterConfig>& printers,
                                          std::string_view role) {
  const auto with_role = [&](std::string_view wanted) -> const config::PrinterConfig* {
    auto found = std::find_if(printers.begin(), printers.end(),
                              [&](const config::PrinterConfig& printer) { return printer.role == wanted; });
    return found == printers.end() ? nullptr : &*found;
  };
  if (const auto* printer = with_role(role)) return printer;
  return with_role("receipt");
}

asio::awaitable<Result<std::uint32_t>> run_print_job(const config::PrinterConfig& printer,
                                                     std::span<const std::uint8_t> data, const Delays& delays,
                                                     const Timeouts& timeouts) {
  // A job is cancelled when its page leaves. That withdraws an attempt still waiting for the
  // printer's turn: the first, and the job never runs; a later one, and the job ends with the
  // error before it. Everything else goes on to its end, also when begun after the page left:
  // no receipt is cut off in the middle, and no job that reached its printer ends unjournalled.
  co_await asio::this_coro::throw_if_cancelled(false);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  std::string last_error;
  for (std::size_t i = 0; i <= delays.size(); ++i) {
    // Each pause starts when the previous attempt has ended.
    if (i > 0) {
      pause.expires_after(delays[i - 1]);
      co_await pause.async_wait(uninterrupted());
    }
    std::optional<Result<void>> outcome;
    try {
      outcome.emplace(co_await attempt(printer.kind, data, timeouts));
    } catch (const boost::system::system_error& withdrawn) {
      if (i == 0 || withdrawn.code() != asio::error::operation_aborted) throw;
    }
    if (!outcome) break;
    if (*outcome) {
      co_await asio::this_coro::throw_if_cancelled(true);
      co_return static_cast<std::uint32_t>(i + 1);
    }
    last_error = outcome->error();
  }
  co_await asio::this_coro::throw_if_cancelled(true);
  co_return fail(std::move(last_error));
}

std::vector<std::string> list_system_printers() {
  return platform::list_print_queues();
}

}  // namespace printer
