#pragma once
// The contract every fiscal printer driver meets towards the job routine: one protocol's
// driver on one open link, dropped (and its link closed) when the job is done with it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/fiscal/fiscal.hpp"
#include "bridge/fiscal/job.hpp"
#include "bridge/fiscal/link_opener.hpp"
#include "bridge/fiscal/waits.hpp"

namespace fiscal {

// How far the last print_receipt got: the mark it noted before it opened the receipt (none
// when it opened nothing), and whether the printer accepted the request that closes it.
struct ReceiptProgress {
  std::optional<ReceiptMark> mark;
  bool closing_accepted = false;
  bool operator==(const ReceiptProgress&) const = default;
};

class Driver {
 public:
  virtual ~Driver() = default;

 protected:
  Driver() = default;
  Driver(Driver&&) = default;
  Driver& operator=(Driver&&) = default;

 public:
  virtual FiscalResult<PrinterInfo> device_info() = 0;
  virtual FiscalResult<PrinterStatus> status() = 0;
  virtual FiscalResult<void> open_drawer() = 0;
  virtual FiscalResult<void> print_nonfiscal(const std::vector<std::string>& lines) = 0;
  // The only operation bounded by the job's timeout; returns the report's number.
  virtual FiscalResult<std::uint32_t> daily_report(Duration timeout) = 0;
  // Notes a mark before the receipt is opened. A failure without a mark means nothing was
  // opened; PaperOut and ReceiptCancelled mean nothing was printed, unless the printer had
  // already accepted the closing request.
  virtual FiscalResult<PrintedReceipt> print_receipt(const Receipt& receipt, const Job& job) = 0;
  // The receipt of `mark`: printed, or none when it was not (and nothing of it is left
  // open); ParagonUncertain when the printer's answers cannot tell. `order_id` is the job's.
  virtual FiscalResult<std::optional<PrintedReceipt>> check_last_receipt(
      const ReceiptMark& mark, const std::optional<std::string>& order_id) = 0;
  virtual ReceiptProgress progress() const = 0;
};

using DriverPtr = std::unique_ptr<Driver>;

// Opens a fresh link and builds a driver on it; a link failure is PrinterOffline with the
// link's text.
using Connect = std::function<FiscalResult<DriverPtr>()>;

// Builds a driver on an open link.
using DriverBuilder = std::function<DriverPtr(DeviceLinkPtr link)>;

// A Connect that opens each link with `opener` and builds the driver with `build`.
Connect connector(LinkOpener opener, DriverBuilder build);

}  // namespace fiscal
