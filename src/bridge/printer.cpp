#include "bridge/printer.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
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

constexpr auto kNothrow = asio::as_tuple(asio::use_awaitable);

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

// What the attempts of one job share: its bytes, the step deadlines, and a spooler document of
// an earlier attempt that was abandoned at its deadline and may still print.
struct PrintJob {
  const JobData& data;
  const Timeouts& timeouts;
  std::optional<device::Unfinished<Result<void>>> unfinished_document = {};
  std::uint32_t unfinished_number = 0;
};

const char* refusal_code(device::Refusal refusal) {
  return refusal == device::Refusal::TimedOut ? kTimeout : kOffline;
}

// Runs one blocking step of an attempt on the printer's worker: a step past its limit is
// "printer_timeout", one that failed or was refused "printer_offline".
template <class Printer, class F>
asio::awaitable<Result<std::invoke_result_t<F&>>> run_step(const Printer& printer, F step,
                                                           device::Limit limit = {}) {
  auto done = co_await printer_gate(printer).run(std::move(step), limit);
  if (!done) co_return fail(refusal_code(done.error()));
  co_return std::move(*done);
}

// The addresses to connect to, and the connect's deadline: 3 s from when the lookup started,
// or from now for an address literal.
struct Destination {
  device::Endpoints endpoints;
  Clock::time_point deadline;
};

// A name is looked up on the printer's worker, whose own clock starts the connect deadline.
asio::awaitable<Result<Destination>> resolve(const config::Network& target, Clock::duration connect) {
  error_code ec;
  const auto address = asio::ip::make_address(target.host, ec);
  if (!ec) co_return Destination{{{address, target.port}}, Clock::now() + connect};
  // An empty name would make the lookup answer with this machine's own address.
  if (target.host.empty()) co_return fail(kOffline);
  // Named, not a temporary inside the co_await: g++ 12 copies such a closure bytewise.
  auto job = [host = target.host, port = target.port, connect] {
    const auto deadline = Clock::now() + connect;
    return std::pair(device::look_up(host, port), deadline);
  };
  auto found = co_await run_step(target, std::move(job), connect);
  if (!found) co_return fail(found.error());
  auto& [endpoints, deadline] = *found;
  if (!endpoints || endpoints->empty()) co_return fail(kOffline);
  co_return Destination{std::move(*endpoints), deadline};
}

// Writes every byte, then shuts down the sending side so the printer sees the job end.
asio::awaitable<error_code> write_network(beast::tcp_stream& stream, std::span<const std::uint8_t> data) {
  auto [ec, written] = co_await asio::async_write(stream, asio::buffer(data.data(), data.size()), kNothrow);
  if (!ec) stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  co_return ec;
}

const char* network_code(const error_code& ec) {
  return ec == beast::error::timeout ? kTimeout : kOffline;
}

asio::awaitable<Result<std::uint32_t>> attempt_network(const config::Network& target, const PrintJob& job,
                                                       std::uint32_t number) {
  auto destination = co_await resolve(target, job.timeouts.connect);
  if (!destination) co_return fail(destination.error());
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  stream.expires_at(destination->deadline);
  auto [ec, endpoint] = co_await stream.async_connect(destination->endpoints, kNothrow);
  if (ec) co_return fail(network_code(ec));
  stream.expires_after(job.timeouts.write);
  ec = co_await write_network(stream, *job.data);
  if (ec) co_return fail(network_code(ec));
  co_return number;
}

// A path has no deadline: a device that never takes the bytes holds its own worker and the
// jobs queued for it, and a write that has begun is never abandoned.
asio::awaitable<Result<std::uint32_t>> attempt_path(const config::Path& target, const PrintJob& job,
                                                    std::uint32_t number) {
  auto work = [path = target.path, data = job.data] { return platform::append_to_file(path, *data); };
  auto appended = co_await run_step(target, std::move(work));
  if (!appended || !*appended) co_return fail(kOffline);
  co_return number;
}

bool usable_queue_name(std::string_view queue) {
  return queue.find('\0') == std::string_view::npos && !text::is_blank(queue);
}

// What became of the document an earlier attempt abandoned: its attempt number when it printed
// after all, "printer_timeout" while it may still print, and nothing when there is none or it
// failed, so that the next document may go.
asio::awaitable<std::optional<Result<std::uint32_t>>> earlier_document(PrintJob& job) {
  if (!job.unfinished_document) co_return std::nullopt;
  const auto outcome = co_await job.unfinished_document->within(job.timeouts.spooler);
  if (!outcome && outcome.error() == device::Refusal::TimedOut) co_return fail(kTimeout);
  job.unfinished_document.reset();
  if (outcome && *outcome) co_return job.unfinished_number;
  co_return std::nullopt;
}

// The deadline counts from when the printer's worker hands the document to the spooler. A
// document abandoned at it may still print, so no second document of the job goes to the
// spooler until its outcome is known. The body of the attempt shares the job's bytes, which
// it keeps for as long as it runs.
asio::awaitable<Result<std::uint32_t>> attempt_system(const config::System& target, PrintJob& job,
                                                      std::uint32_t number) {
  if (!usable_queue_name(target.queue)) co_return fail(kBadName);
  if (auto earlier = co_await earlier_document(job)) co_return std::move(*earlier);
  auto document = [queue = target.queue, data = job.data] { return platform::print_raw(queue, *data); };
  auto printed =
      co_await printer_gate(target).run(std::move(document), job.timeouts.spooler, job.unfinished_document);
  if (job.unfinished_document) job.unfinished_number = number;
  if (!printed) co_return fail(refusal_code(printed.error()));
  if (!*printed) co_return fail(printed->error());
  co_return number;
}

// Success: the number of the attempt whose bytes reached the printer.
asio::awaitable<Result<std::uint32_t>> attempt(const config::PrinterKind& kind, PrintJob& job,
                                               std::uint32_t number) {
  if (const auto* network = std::get_if<config::Network>(&kind))
    co_return co_await attempt_network(*network, job, number);
  if (const auto* path = std::get_if<config::Path>(&kind))
    co_return co_await attempt_path(*path, job, number);
  co_return co_await attempt_system(std::get<config::System>(kind), job, number);
}

}  // namespace

JobData job_data(std::span<const std::uint8_t> bytes) {
  return std::make_shared<const base64::Bytes>(bytes.begin(), bytes.end());
}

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

// A print runs to its end whether its page stays or not: a page's departure never reaches it
// (server/page_departure.hpp), so a ticket waiting for its printer's turn, pausing between two
// attempts or in a later attempt is printed and journalled all the same. A cashier who moves on
// to the next sale, reloads or closes the page still expects the kitchen to get the order.
asio::awaitable<Result<std::uint32_t>> run_print_job(const config::PrinterConfig& printer, JobData data,
                                                     const Delays& delays, Timeouts timeouts) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  PrintJob job{data, timeouts};
  std::string last_error;
  for (std::size_t i = 0; i <= delays.size(); ++i) {
    // Each pause starts when the previous attempt has ended.
    if (i > 0) {
      pause.expires_after(delays[i - 1]);
      co_await pause.async_wait(kNothrow);
    }
    auto outcome = co_await attempt(printer.kind, job, static_cast<std::uint32_t>(i + 1));
    if (outcome) co_return *outcome;
    last_error = outcome.error();
  }
  co_return fail(std::move(last_error));
}

std::vector<std::string> list_system_printers() {
  return platform::list_print_queues();
}

}  // namespace printer
