#pragma once
// How long a fiscal driver waits, and the two ways it waits beyond one reply: sending a
// request again while the printer says it is busy, and asking again until something happens
// or a deadline passes. Every value is the protocols' own unless a test shortens it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "bridge/fiscal/fiscal.hpp"
#include "common/result.hpp"

namespace fiscal {

using Duration = std::chrono::nanoseconds;

struct Waits {
  // The reply to an ordinary request.
  Duration timeout = std::chrono::seconds(5);
  // The reply to what a real mechanism takes long over: closing a receipt, the daily report.
  Duration long_timeout = std::chrono::seconds(60);
  // Before a request goes again to a busy printer.
  Duration busy_pause = std::chrono::milliseconds(300);
  // A busy printer is asked again for at least this long.
  Duration busy_window = std::chrono::seconds(30);
  // Between two polls of a counter.
  Duration poll_interval = std::chrono::milliseconds(500);
  // Before the printer's VAT rates are read again after they did not match.
  Duration rates_pause = std::chrono::milliseconds(500);
};

// Runs `exchange` (one request sent and its reply read) again after busy_pause for as long as
// `busy` makes an error of its reply, until the longer of `reply_timeout` and the busy window
// has passed since the first send; then that error is the outcome. A failed exchange, and a
// reply that is not busy, end it at once.
//   exchange: () -> FiscalResult<Reply>;  busy: (const Reply&) -> std::optional<FiscalError>
template <class Exchange, class Busy>
auto resend_while_busy(const Waits& waits, Duration reply_timeout, Exchange exchange, Busy busy)
    -> decltype(exchange()) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::max(reply_timeout, waits.busy_window);
  for (;;) {
    auto reply = exchange();
    if (!reply) return reply;
    std::optional<FiscalError> busy_error = busy(*reply);
    if (!busy_error) return reply;
    if (Clock::now() >= deadline) return fail(std::move(*busy_error));
    std::this_thread::sleep_for(waits.busy_pause);
  }
}

// Reads a printer's counter at once, then every poll_interval, until it is greater than
// `before`, and gives its new value; a failed read ends it, and once `timeout` from now has
// passed without growth the outcome is `late()`.
//   read: () -> FiscalResult<std::uint32_t>;  late: () -> FiscalError
template <class Read, class Late>
FiscalResult<std::uint32_t> poll_until_grown(const Waits& waits, Duration timeout, std::uint32_t before,
                                             Read read, Late late) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const FiscalResult<std::uint32_t> counter = read();
    if (!counter) return fail(counter.error());
    if (*counter > before) return *counter;
    if (Clock::now() >= deadline) return fail(late());
    std::this_thread::sleep_for(waits.poll_interval);
  }
}

// A daily report the printer's counter does not show by the job's deadline; the report may
// still complete on the printer.
inline FiscalError report_not_finished() {
  return FiscalError(FiscalError::Kind::PrinterOffline, "daily report not finished in time");
}

}  // namespace fiscal
