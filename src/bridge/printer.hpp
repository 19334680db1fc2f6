#pragma once
// Raw printing: choosing the printer of a role, the schedule of attempts and the three
// transports (TCP, an appended path, a spooler queue), and the list of print queues.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "bridge/config.hpp"
#include "bridge/result.hpp"

namespace printer {

using Delays = std::vector<std::chrono::nanoseconds>;

// The first printer of `role`, else the first "receipt" printer, else null.
const config::PrinterConfig* find_printer(const std::vector<config::PrinterConfig>& printers,
                                          std::string_view role);

// Tries at once and again after each delay. Success: the number of the attempt that worked
// (from 1). Failure: the last attempt's code ("printer_offline", "printer_timeout",
// "bad_printer_name"). The caller keeps the arguments alive until the job ends.
boost::asio::awaitable<Result<std::uint32_t>> run_print_job(const config::PrinterConfig& printer,
                                                            std::span<const std::uint8_t> data,
                                                            const Delays& delays);

// Names of the computer's print queues; empty on any failure. Blocking.
std::vector<std::string> list_system_printers();

}  // namespace printer
