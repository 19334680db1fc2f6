#pragma once
// The computer's print spooler: raw documents to a named queue, and the list of queues.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace platform {

// Sends `data` unchanged as one raw document named "Rorirevi" to `queue`. Blocking: run it on
// the printer's worker, at its gate, never on an event loop. The only error is
// "printer_offline".
Result<void> print_raw(const std::string& queue, std::span<const std::uint8_t> data);

// The names of the print queues, in the spooler's order; empty when the spooler cannot be
// asked. Blocking.
std::vector<std::string> list_print_queues();

}  // namespace platform
