#pragma once
// The Elzab STX fiscal printer driver: one ElzabDriver per fiscal job, on a freshly opened
// link. Every request carries the next sequence number and only the reply with that number
// answers it; a busy printer ("SL") gets the same frame again until the busy deadline. The
// receipt operation notes the printer's receipt number before it opens a receipt, so that
// an interrupted receipt can be settled later by check_last_receipt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/device/link.hpp"
#include "bridge/fiscal/code_pages.hpp"
#include "bridge/fiscal/driver.hpp"
#include "bridge/fiscal/elzab_frame.hpp"
#include "bridge/fiscal/fiscal.hpp"
#include "bridge/fiscal/job.hpp"
#include "bridge/fiscal/payments.hpp"
#include "bridge/fiscal/waits.hpp"

namespace elzab {

using fiscal::Duration;
using fiscal::FiscalError;
using fiscal::FiscalResult;

// What the printer tells about itself, and the code page it takes text in.
struct ElzabInfo : fiscal::PrinterInfo {
  fiscal::CodePage code_page = fiscal::CodePage::Cp1250;
  bool operator==(const ElzabInfo&) const = default;
};

// How an "LBP" payment list names a payment form: its printed name and its number.
struct PaymentName {
  std::string_view name;
  std::string_view number;
};
PaymentName payment_name(fiscal::PaymentForm form);

// The code page named by a reply value; none when the name is not known.
std::optional<fiscal::CodePage> code_page(std::string_view value);

// The "LIT" item list of a receipt line, or TotalsMismatch "quantity {}".
FiscalResult<std::string> item_list(const fiscal::Line& line, fiscal::CodePage page);

class ElzabDriver final : public fiscal::Driver {
 public:
  // `network_link`: the printer is reached over the network, where other tills may share it.
  ElzabDriver(device::DeviceLinkPtr link, bool network_link, fiscal::Waits waits = {});

  fiscal::Waits waits;

  bool network_link() const { return network_link_; }
  // The sequence number of the last request built; the next request uses the following one.
  std::uint32_t seq() const { return seq_; }
  void set_seq(std::uint32_t seq) { seq_ = seq; }
  // The printer's receipt number noted just before this driver's receipt was opened, and
  // whether the printer accepted its closing "LCL".
  fiscal::ReceiptProgress progress() const override { return progress_; }

  // One exchange: the reply with this request's sequence number, success or printer error.
  FiscalResult<ElzabFields> transact(std::string_view payload, Duration reply_timeout);
  // transact, with a printer error turned into its FiscalError.
  FiscalResult<ElzabFields> request(std::string_view payload, Duration reply_timeout);

  // The device information with the printer's code page; asked once per driver, later calls
  // answer from the cache.
  FiscalResult<ElzabInfo> elzab_info();
  FiscalResult<fiscal::PrinterInfo> device_info() override;
  FiscalResult<fiscal::PrinterStatus> status() override;
  FiscalResult<void> open_drawer() override;
  // Waits up to `job_timeout` for the report number to grow; returns the number read before.
  FiscalResult<std::uint32_t> daily_report(Duration job_timeout) override;
  FiscalResult<void> print_nonfiscal(const std::vector<std::string>& lines) override;
  FiscalResult<fiscal::PrintedReceipt> print_receipt(const fiscal::Receipt& receipt,
                                                     const fiscal::Job& job) override;
  // Only the mark's receipt number is used.
  FiscalResult<std::optional<fiscal::PrintedReceipt>> check_last_receipt(
      const fiscal::ReceiptMark& mark, const std::optional<std::string>& order_id) override;

  FiscalResult<fiscal::RateTexts> vat_rates();
  FiscalResult<std::uint32_t> receipt_number();
  FiscalResult<std::uint32_t> report_number();
  // Closes a non-fiscal printout, if one is open; the outcome does not matter.
  void end_nonfiscal();
  FiscalResult<void> send_items_and_payments(const fiscal::Receipt& receipt, bool online,
                                             fiscal::CodePage page);

 private:
  // The status flags as the printer's status words show them; none where a word is missing
  // or unreadable.
  struct StatusFlags {
    std::optional<bool> receipt_open, last_receipt_cancelled, daily_report_due, paper_out;
  };
  FiscalResult<StatusFlags> status_flags();
  std::uint32_t next_seq();
  FiscalResult<ElzabReply> await_reply(std::uint32_t seq, Duration reply_timeout);
  FiscalResult<std::uint32_t> counter(std::string_view command, char tag, std::string_view what);
  FiscalResult<void> begin_nonfiscal();
  FiscalResult<void> check_rates(const fiscal::Receipt& receipt, const fiscal::Job& job);
  FiscalResult<void> ready_for_receipt();
  void send_cashier(const std::optional<std::string>& cashier, fiscal::CodePage page);
  FiscalResult<void> open_receipt();
  FiscalResult<void> fill_receipt(const fiscal::Receipt& receipt, const ElzabInfo& info);
  std::optional<std::string> last_qr(bool online);
  fiscal::PrintedReceipt printed(std::uint32_t number, bool online);

  device::DeviceLinkPtr link_;
  bool network_link_;
  std::uint32_t seq_ = 0;
  std::optional<ElzabInfo> info_;
  fiscal::ReceiptProgress progress_;
};

}  // namespace elzab
