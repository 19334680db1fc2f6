#pragma once
// Running one fiscal job on the configured printer: the driver contract every protocol
// meets, the job routine shared by all protocols, and the server's memory of the last
// receipt that keeps a repeated order from being printed twice and settles a receipt whose
// link broke while it was printed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/fiscal/fiscal.hpp"
#include "bridge/fiscal/job.hpp"
#include "bridge/fiscal/link.hpp"
#include "bridge/reply.hpp"
#include "common/result.hpp"

namespace fiscal {

template <class T>
using FiscalResult = Result<T, FiscalError>;

// The last receipt the server tried to print. Every change replaces the whole value, so a
// job that ends abnormally never leaves a new order beside an old receipt's number or mark.
struct FiscalJournal {
  std::optional<std::string> order_id;
  std::optional<std::uint32_t> receipt_number;  // once the receipt is known to be printed
  std::optional<ReceiptMark> mark;              // while it may have been printed
  bool operator==(const FiscalJournal&) const = default;
};

// One protocol's driver on one open link. Dropping it closes the link.
class Driver {
 public:
  virtual ~Driver() = default;

  virtual FiscalResult<PrinterInfo> device_info() = 0;
  virtual FiscalResult<PrinterStatus> status() = 0;
  virtual FiscalResult<void> open_drawer() = 0;
  virtual FiscalResult<void> print_nonfiscal(const std::vector<std::string>& lines) = 0;
  // The only operation bounded by the job's timeout; returns the report's number.
  virtual FiscalResult<std::uint32_t> daily_report(std::chrono::nanoseconds timeout) = 0;
  // Records a mark before the receipt is opened. A failure without a mark means nothing was
  // opened; PaperOut and ReceiptCancelled mean nothing was printed, unless the printer had
  // already accepted the closing request.
  virtual FiscalResult<PrintedReceipt> print_receipt(const Receipt& receipt, const Job& job) = 0;
  // The receipt of `mark`: printed, or none when it was not (and nothing of it is left open).
  virtual FiscalResult<std::optional<PrintedReceipt>> check_last_receipt(
      const ReceiptMark& mark, const std::optional<std::string>& order_id) = 0;
  // What the last print_receipt noted; tag kNoMarkTag when it opened nothing.
  virtual ReceiptMark mark() const = 0;
  // Whether the printer accepted the request that closes the last print_receipt's receipt:
  // from then on the receipt may be out, whatever fails later.
  virtual bool closing_accepted() const = 0;
};

using DriverPtr = std::unique_ptr<Driver>;

// Opens a fresh link and builds a protocol's driver on it; a link failure is PrinterOffline
// with the link's text.
using Connect = std::function<FiscalResult<DriverPtr>()>;

// Runs `job` with `protocol`'s driver: "posnet", "elzab_stx" or "novitus_xml" (exact texts);
// any other text is answered "unsupported_printer" without opening a link.
// `network_link` tells a driver whether the printer is reached over TCP.
server::Reply run_fiscal_job(std::string_view protocol, const LinkOpener& opener, const Job& job,
                             FiscalJournal& journal, std::chrono::nanoseconds timeout, bool network_link);

// The job routine of every protocol: `connect` builds the job's driver, and after a link
// lost while printing, a second one that only checks the receipt.
server::Reply run_job(const Connect& connect, const Job& job, FiscalJournal& journal,
                      std::chrono::nanoseconds timeout);

// {"A": rates[0], ..., "G": rates[6]}.
server::Reply rate_letters(const RateTexts& rates);

server::Reply status_reply(const PrinterInfo& info, const PrinterStatus& status);

// {"ok": true, "receipt_number": "<n>", "unique_no", "qr" (text or null), "buyer_nip"}.
server::Reply receipt_reply(const PrintedReceipt& receipt);

}  // namespace fiscal
