#pragma once
// The Novitus XML fiscal printer driver: one NovitusDriver per fiscal job, on a freshly opened
// link. Requests are XML elements sent in packets; a reply is the first element of the
// printer's packets that carries the request's name and action. The receipt operation leaves
// a ReceiptMark behind so that an interrupted receipt can be settled by check_last_receipt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/device/link.hpp"
#include "bridge/fiscal/driver.hpp"
#include "bridge/fiscal/fiscal.hpp"
#include "bridge/fiscal/job.hpp"
#include "bridge/fiscal/novitus_xml.hpp"
#include "bridge/fiscal/payments.hpp"
#include "bridge/fiscal/waits.hpp"

namespace novitus {

using fiscal::Duration;
using fiscal::FiscalError;
using fiscal::FiscalResult;
using novitus_xml::XmlElement;

// A printer error value ("1116", "1037", ...) as the error kind the pages know.
FiscalError map_printer_error(std::string_view value);

// A rate as the printer reports it: "free" is "=", nothing is "?", a number "23,00".
std::string rate_text(std::string_view text);

// The first `n` characters of the text with its blanks normalised.
std::string clip_text(std::string_view text, std::size_t n);

// One "payment" element of a normalised payment.
XmlElement payment_element(fiscal::PaymentForm form, std::int64_t amount);

// The waits it uses: `timeout` for every exchange but the confirmation of a closed receipt,
// which waits `long_timeout` for the mechanism to finish; `poll_interval` between report
// counter polls.
class NovitusDriver final : public fiscal::Driver {
 public:
  explicit NovitusDriver(device::DeviceLinkPtr link, fiscal::Waits waits = {});

  fiscal::Waits waits;
  // Packets carry the "crc" attribute.
  bool crc = true;

  // The mark print_receipt notes just before the receipt is opened: the printer's last
  // receipt number. The closing packet has no answer of its own, so the printer never
  // accepts a close before the driver reads the close from the last transaction.
  fiscal::ReceiptProgress progress() const override { return progress_; }

  // One packet of the elements; nothing is awaited.
  FiscalResult<void> send_packet(const std::vector<XmlElement>& elements);
  // The request alone in a packet, and the first reply element with its name and action.
  FiscalResult<XmlElement> exchange(const XmlElement& request, Duration timeout);

  // Cached for the rest of the job once read.
  FiscalResult<fiscal::PrinterInfo> device_info() override;
  FiscalResult<fiscal::PrinterStatus> status() override;
  FiscalResult<void> open_drawer() override;
  // Waits up to `timeout` for the report counter to grow; returns the new counter.
  FiscalResult<std::uint32_t> daily_report(Duration timeout) override;
  FiscalResult<void> print_nonfiscal(const std::vector<std::string>& lines) override;
  FiscalResult<fiscal::PrintedReceipt> print_receipt(const fiscal::Receipt& receipt,
                                                     const fiscal::Job& job) override;
  // The order's id, which the printer keeps with each receipt, tells this receipt from others.
  FiscalResult<std::optional<fiscal::PrintedReceipt>> check_last_receipt(
      const fiscal::ReceiptMark& mark, const std::optional<std::string>& order_id) override;

  FiscalResult<XmlElement> checkout();
  FiscalResult<std::uint32_t> receipt_number();
  FiscalResult<std::uint32_t> report_count();
  FiscalResult<bool> transaction_open();
  // Fails with PaperOut or PrinterError "printing mechanism".
  FiscalResult<void> printer_check();
  // Always a failure: the printer's last error, or PrinterError `reason` when it reports none.
  FiscalError last_error(std::string_view reason);
  FiscalResult<void> cancel_receipt();
  // The failure of a receipt that did not open or did not close; cancels what is left open.
  FiscalError fail_receipt(std::string_view reason);

 private:
  struct Prepared {
    std::vector<std::vector<XmlElement>> item_packets;
    std::vector<XmlElement> closing_packet;
    std::string systemno;
  };
  FiscalResult<Prepared> prepare(const fiscal::Receipt& receipt, const fiscal::Job& job);
  FiscalResult<void> send_receipt(const Prepared& prepared);
  // The printer's last transaction, read whole: its state (lower case), its number, and its
  // order id, which must be there when `id_sent`; ParagonUncertain when anything is missing.
  struct LastTransaction {
    std::string state;
    std::uint32_t number = 0;
    std::string systemno;
  };
  FiscalResult<LastTransaction> last_transaction(Duration timeout, bool id_sent);
  FiscalResult<fiscal::PrintedReceipt> confirm_close(const std::string& systemno, std::uint32_t before);
  FiscalResult<void> cancel_if_open();
  fiscal::PrintedReceipt printed(std::uint32_t number) const;

  std::optional<fiscal::PrinterInfo> info_;
  fiscal::ReceiptProgress progress_;
  device::DeviceLinkPtr link_;
};

}  // namespace novitus
