#pragma once
// Running one fiscal job over the driver contract: the job routine shared by all protocols,
// and the server's memory of the last receipt that keeps a repeated order from being printed
// twice and settles a receipt whose link broke while it was printed. No protocol is named
// here; the factory hands in the way to connect.

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/fiscal/driver.hpp"
#include "bridge/fiscal/fiscal.hpp"
#include "bridge/fiscal/job.hpp"
#include "bridge/reply.hpp"

namespace fiscal {

// The last receipt the server tried to print. Every change replaces the whole value, so a
// job that ends abnormally never leaves a new order beside an old receipt's number or mark.
struct FiscalJournal {
  std::optional<std::string> order_id;
  std::optional<std::uint32_t> receipt_number;  // once the receipt is known to be printed
  std::optional<ReceiptMark> mark;              // while it may have been printed
  bool operator==(const FiscalJournal&) const = default;
};

// The job routine of every protocol: `connect` builds the job's driver, and after a link
// lost while printing, a second one that only checks the receipt.
reply::Outcome run_job(const Connect& connect, const Job& job, FiscalJournal& journal, Duration timeout);

// {"A": rates[0], ..., "G": rates[6]}.
reply::Reply rate_letters(const RateTexts& rates);

reply::Reply status_reply(const PrinterInfo& info, const PrinterStatus& status);

// {"ok": true, "receipt_number": "<n>", "unique_no", "qr" (text or null), "buyer_nip"}.
reply::Reply receipt_reply(const PrintedReceipt& receipt);

}  // namespace fiscal
