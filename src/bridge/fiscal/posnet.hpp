#pragma once
// The Posnet fiscal printer driver: one PosnetDriver per fiscal job, on a freshly opened link.
// Every request carries a token the reply must echo; busy printers are asked again until the
// busy deadline; the receipt operation leaves a ReceiptMark behind so that an interrupted
// receipt can be settled later by check_last_receipt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/device/link.hpp"
#include "bridge/fiscal/driver.hpp"
#include "bridge/fiscal/fiscal.hpp"
#include "bridge/fiscal/job.hpp"
#include "bridge/fiscal/posnet_frame.hpp"
#include "bridge/fiscal/waits.hpp"

namespace posnet {

using fiscal::Duration;
using fiscal::FiscalError;
using fiscal::FiscalResult;

// The error of a reply: "ERR" replies are frame errors, "?" numbers on others are printer errors.
FiscalResult<PosnetFrame> check_reply(PosnetFrame frame);

// The printer's error number as the error kind the pages know.
FiscalError map_printer_error(std::uint32_t number);

// Grosze as the printer writes them: plain digits, no separator. Negative amounts have none.
std::optional<std::string> format_amount(std::int64_t grosze);
// format_amount, or TotalsMismatch "amount {}".
FiscalResult<std::string> amount_text(std::int64_t grosze);

// White space collapsed, cut to `max_chars` characters, "-" when empty, in CP1250.
std::string item_name(std::string_view text, std::size_t max_chars);

// The printer's VAT rate text as reported: "=" tax-free, "?" not set, else "23,00".
std::string parse_rate(std::string_view text);

// The "trline" fields of one receipt line.
FiscalResult<Fields> item_request(const fiscal::Line& line);

class PosnetDriver final : public fiscal::Driver {
 public:
  explicit PosnetDriver(device::DeviceLinkPtr link, fiscal::Waits waits = {});

  fiscal::Waits waits;

  // The token of the most recent tokened request, 0 to 9999.
  std::uint16_t token() const { return token_; }
  void set_token(std::uint16_t token) { token_ = token % kTokenSpan; }
  // What print_receipt noted about its receipt: the counter before opening, then the token of
  // the closing request just before it went out; and whether the printer took that request.
  fiscal::ReceiptProgress progress() const override { return progress_; }

  // One exchange with exactly this token (or none): the matching reply, busy replies retried.
  FiscalResult<PosnetFrame> transact(std::string_view command, const Fields& fields,
                                     std::optional<std::uint16_t> token, Duration reply_timeout);
  // transact with the next token, then check_reply.
  FiscalResult<PosnetFrame> request(std::string_view command, const Fields& fields, Duration reply_timeout);

  FiscalResult<fiscal::PrinterInfo> device_info() override;
  // Posnet has no status request of its own: the mechanism state tells paper out, and the
  // transaction flag an open receipt.
  FiscalResult<fiscal::PrinterStatus> status() override;
  FiscalResult<void> open_drawer() override;
  // Posnet printers print only their predefined non-fiscal forms: always Unsupported.
  FiscalResult<void> print_nonfiscal(const std::vector<std::string>& lines) override;
  // Waits up to `job_timeout` for the report counter to grow; returns the new counter.
  FiscalResult<std::uint32_t> daily_report(Duration job_timeout) override;
  FiscalResult<fiscal::PrintedReceipt> print_receipt(const fiscal::Receipt& receipt,
                                                     const fiscal::Job& job) override;
  // Posnet finds its receipt by the counter and the closing token alone; the order id plays
  // no part.
  FiscalResult<std::optional<fiscal::PrintedReceipt>> check_last_receipt(
      const fiscal::ReceiptMark& mark, const std::optional<std::string>& order_id) override;

  FiscalResult<std::uint32_t> printer_state();
  FiscalResult<bool> transaction_open();
  FiscalResult<std::uint32_t> receipt_number();
  FiscalResult<std::uint32_t> report_counter(Duration reply_timeout);
  FiscalResult<void> cancel_transaction();
  FiscalResult<void> send_items_and_payments(const std::vector<Fields>& items,
                                             const fiscal::Receipt& receipt);

 private:
  static constexpr std::uint16_t kTokenSpan = 10000;

  std::uint16_t next_token();
  FiscalResult<PosnetFrame> await_reply(std::optional<std::uint16_t> token, std::string_view reference,
                                        Duration reply_timeout);
  fiscal::PrintedReceipt printed(std::uint32_t number) const;
  FiscalResult<std::uint32_t> counter(std::string_view name, std::string_view what, Duration reply_timeout);
  FiscalResult<void> check_mechanism();
  // Cancels the printer's open transaction, if it has one.
  FiscalResult<void> cancel_if_open();
  struct Prepared {
    std::vector<Fields> items;  // "trline" fields per line
    Fields closing;             // "trend" fields
  };
  FiscalResult<Prepared> prepare(const fiscal::Receipt& receipt, const fiscal::Job& job);
  FiscalResult<void> open_receipt();
  // The error to report when items or payments failed on an open receipt.
  FiscalError abandon_receipt(FiscalError failure);
  FiscalResult<fiscal::PrintedReceipt> close_receipt(const Fields& closing);

  device::DeviceLinkPtr link_;
  std::uint16_t token_;
  std::optional<fiscal::PrinterInfo> info_;
  fiscal::ReceiptProgress progress_;
};

}  // namespace posnet
