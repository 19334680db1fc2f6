#include "bridge/fiscal/novitus.hpp"

#include <algorithm>
#include <utility>

#include "bridge/fiscal/amounts.hpp"
#include "bridge/fiscal/code_pages.hpp"
#include "bridge/fiscal/receipt_checks.hpp"
#include "bridge/fiscal/vat_rates.hpp"
#include "common/enum_texts.hpp"
#include "common/text.hpp"

namespace novitus {
namespace {

using ErrorKind = fiscal::FiscalError::Kind;

constexpr std::string_view kTooLong = "packet longer than the printer's buffer";
constexpr std::size_t kNameChars = 60;
constexpr std::size_t kCashierChars = 31;
constexpr std::size_t kSystemNoChars = 30;
constexpr std::size_t kNonfiscalChars = 64;

FiscalError error(ErrorKind kind, std::string text = {}) {
  return FiscalError(kind, std::move(text));
}

XmlElement info_request(std::string action) {
  return XmlElement("info").attr("action", std::move(action));
}

XmlElement checkout_request() {
  return info_request("checkout")
      .attr("type", "receipt")
      .attr("lasterror", "?")
      .attr("isfiscal", "?")
      .attr("receiptopen", "?")
      .attr("uniqueno", "?")
      .attr("lastreceipt", "?");
}

XmlElement printer_state_request() {
  return XmlElement::empty("dle");
}

XmlElement last_transaction_request() {
  return info_request("lasttransaction");
}

// A decimal u32 as the printer writes counters: digits after an optional "+", white space around.
std::optional<std::uint32_t> read_u32(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  return text::parse_unsigned<std::uint32_t>(text::trim(*value));
}

std::string trimmed_attribute(const XmlElement& element, std::string_view name) {
  return std::string(text::trim(element.attribute(name).value_or("")));
}

// The printer knows the forms by their own names; any other form goes to an account.
std::string_view payment_type(fiscal::PaymentForm form) {
  return form == fiscal::PaymentForm::Other ? "account" : enums::text_of(form);
}

FiscalResult<XmlElement> item_element(const fiscal::Line& line) {
  const auto quantity = novitus_xml::quantity_text(line.quantity);
  if (!quantity) return fail(error(ErrorKind::TotalsMismatch, "quantity " + line.quantity));
  auto item = XmlElement::empty("item")
                  .attr("name", clip_text(line.name, kNameChars))
                  .attr("quantity", *quantity)
                  .attr("ptu", line.letter)
                  .attr("price", novitus_xml::format_amount(line.unit_price))
                  .attr("total", novitus_xml::format_amount(line.gross))
                  .attr("action", "sale");
  if (line.discount >= 1) {
    item.children.push_back(XmlElement::empty("discount")
                                .attr("value", novitus_xml::format_amount(line.discount))
                                .attr("action", "discount"));
  }
  return item;
}

std::size_t packet_size(const std::vector<XmlElement>& elements, bool with_crc) {
  return novitus_xml::build_packet(elements, with_crc).size();
}

// The receipt's items in packets that fit the printer's buffer, the first opening the receipt.
// Items keep their order and are never split over packets.
std::vector<std::vector<XmlElement>> item_packets(std::vector<XmlElement> items, bool with_crc) {
  std::vector<std::vector<XmlElement>> packets{
      {XmlElement("receipt").attr("action", "begin").attr("mode", "online")}};
  for (auto& item : items) {
    packets.back().push_back(std::move(item));
    if (packet_size(packets.back(), with_crc) <= novitus_xml::kMaxPacket) continue;
    auto moved = std::move(packets.back().back());
    packets.back().pop_back();
    packets.push_back({std::move(moved)});
  }
  return packets;
}

}  // namespace

FiscalError map_printer_error(std::string_view value) {
  const std::string code(text::trim(value));
  const auto in = [&](std::initializer_list<std::string_view> values) {
    return std::find(values.begin(), values.end(), code) != values.end();
  };
  if (in({"8", "1116"})) return error(ErrorKind::DailyReportRequired);
  if (in({"1037"})) return error(ErrorKind::PaperOut);
  if (in({"11", "18", "1003", "1007"})) return error(ErrorKind::VatMismatch, "printer error " + code);
  if (in({"17", "19", "20", "26", "27", "28", "30", "51", "1004"})) {
    return error(ErrorKind::TotalsMismatch, "printer error " + code);
  }
  if (in({"1002", "1026", "1033", "1034"})) return error(ErrorKind::PrinterBusy, code);
  return error(ErrorKind::PrinterError, code);
}

std::string rate_text(std::string_view text) {
  const std::string rate(text::trim(text));
  if (text::equal_ignoring_ascii_case(rate, "free")) return "=";
  if (rate.empty()) return "?";
  // A number comes back as "23,00"; anything else as the printer wrote it.
  std::string normalized = fiscal::normalize_rate(rate);
  return fiscal::parse_amount(normalized) ? normalized : rate;
}

std::string clip_text(std::string_view text, std::size_t n) {
  return std::string(text::first_characters(novitus_xml::normalize_text(text), n));
}

XmlElement payment_element(fiscal::PaymentForm form, std::int64_t amount) {
  return XmlElement::empty("payment")
      .attr("type", std::string(payment_type(form)))
      .attr("action", "add")
      .attr("value", novitus_xml::format_amount(amount));
}

NovitusDriver::NovitusDriver(device::DeviceLinkPtr link, fiscal::Waits waits)
    : waits(waits), link_(std::move(link)) {}

FiscalResult<void> NovitusDriver::send_packet(const std::vector<XmlElement>& elements) {
  const auto packet = novitus_xml::build_packet(elements, crc);
  if (packet.size() > novitus_xml::kMaxPacket)
    return fail(error(ErrorKind::ProtocolError, std::string(kTooLong)));
  if (auto written = link_->write(packet); !written) return fail(FiscalError::from_io(written.error()));
  return {};
}

FiscalResult<XmlElement> NovitusDriver::exchange(const XmlElement& request, Duration timeout) {
  const auto action = request.attribute("action");
  if (auto sent = send_packet({request}); !sent) return fail(sent.error());
  for (;;) {
    auto frame = link_->read_frame(timeout, device::FrameKind::XmlPacket);
    if (!frame) return fail(FiscalError::from_io(frame.error()));
    // Damaged packets, and answers to other requests, are not this request's reply.
    auto elements = novitus_xml::parse_packet(*frame);
    if (!elements) continue;
    if (auto reply = novitus_xml::find_reply(std::move(*elements), request.name, action))
      return std::move(*reply);
  }
}

FiscalResult<fiscal::PrinterInfo> NovitusDriver::device_info() {
  if (info_) return *info_;
  auto device = exchange(XmlElement::empty("deviceinfo").attr("action", "general"), waits.timeout);
  if (!device) return fail(device.error());
  auto counters = checkout();
  if (!counters) return fail(counters.error());
  auto taxes = exchange(XmlElement("taxrates").attr("action", "get"), waits.timeout);
  if (!taxes) return fail(taxes.error());

  fiscal::PrinterInfo info;
  info.rates.fill("?");
  for (const auto& ptu : taxes->children) {
    if (ptu.name != "ptu") continue;
    const std::string letter = trimmed_attribute(ptu, "name");
    if (letter.empty() || letter[0] < 'A' || letter[0] > 'G') continue;
    info.rates[static_cast<std::size_t>(letter[0] - 'A')] = rate_text(ptu.text);
  }
  info.device_name = trimmed_attribute(*device, "devicename");
  info.firmware_version = trimmed_attribute(*device, "version");
  info.unique_no = trimmed_attribute(*counters, "uniqueno");
  info.online = true;
  info_ = info;
  return info;
}

FiscalResult<XmlElement> NovitusDriver::checkout() {
  return exchange(checkout_request(), waits.timeout);
}

FiscalResult<std::uint32_t> NovitusDriver::receipt_number() {
  auto reply = checkout();
  if (!reply) return fail(reply.error());
  const auto number = read_u32(reply->attribute("lastreceipt"));
  if (!number) return fail(error(ErrorKind::ProtocolError, "receipt number"));
  return *number;
}

FiscalResult<std::uint32_t> NovitusDriver::report_count() {
  auto reply = exchange(info_request("fiscalmemory"), waits.timeout);
  if (!reply) return fail(reply.error());
  const auto count = read_u32(reply->attribute("reportscount"));
  if (!count) return fail(error(ErrorKind::ProtocolError, "report count"));
  return *count;
}

FiscalResult<bool> NovitusDriver::transaction_open() {
  auto reply = exchange(info_request("transaction"), waits.timeout);
  if (!reply) return fail(reply.error());
  const std::string type = trimmed_attribute(*reply, "type");
  return !type.empty() && !reply->attribute_is("type", "none");
}

FiscalResult<void> NovitusDriver::printer_check() {
  auto state = exchange(printer_state_request(), waits.timeout);
  if (!state) return fail(state.error());
  if (state->attribute_is("papererror", "yes")) return fail(error(ErrorKind::PaperOut));
  if (state->attribute_is("printererror", "yes"))
    return fail(error(ErrorKind::PrinterError, "printing mechanism"));
  return {};
}

FiscalError NovitusDriver::last_error(std::string_view reason) {
  auto reply = exchange(XmlElement("error").attr("action", "get").attr("value", ""), waits.timeout);
  if (!reply) return reply.error();
  const std::string value = trimmed_attribute(*reply, "value");
  if (value.empty() || value == "0") return error(ErrorKind::PrinterError, std::string(reason));
  return map_printer_error(value);
}

FiscalResult<void> NovitusDriver::cancel_receipt() {
  return send_packet({XmlElement("receipt").attr("action", "cancel")});
}

FiscalResult<void> NovitusDriver::cancel_if_open() {
  auto open = transaction_open();
  if (!open) return fail(open.error());
  if (*open) return cancel_receipt();
  return {};
}

FiscalError NovitusDriver::fail_receipt(std::string_view reason) {
  FiscalError failure = last_error(reason);
  // Over a link that is gone nothing more can be asked; otherwise leave no receipt open.
  if (failure.kind() != ErrorKind::PrinterOffline) (void)cancel_if_open();
  return failure;
}

FiscalResult<fiscal::PrinterStatus> NovitusDriver::status() {
  auto state = exchange(printer_state_request(), waits.timeout);
  if (!state) return fail(state.error());
  auto open = transaction_open();
  if (!open) return fail(open.error());
  auto last = exchange(last_transaction_request(), waits.timeout);
  if (!last) return fail(last.error());
  auto counters = checkout();
  if (!counters) return fail(counters.error());
  fiscal::PrinterStatus status;
  status.receipt_open = *open;
  status.last_receipt_cancelled = last->attribute_is("state", "canceled");
  status.daily_report_due = trimmed_attribute(*counters, "lasterror") == "1116";
  status.paper_out = state->attribute_is("papererror", "yes");
  return status;
}

FiscalResult<void> NovitusDriver::open_drawer() {
  if (auto sent = send_packet({XmlElement("control").attr("action", "drawer")}); !sent) return sent;
  // The drawer request has no answer; the printer answering the next request shows it took it.
  auto state = exchange(printer_state_request(), waits.timeout);
  if (!state) return fail(state.error());
  return {};
}

FiscalResult<std::uint32_t> NovitusDriver::daily_report(Duration timeout) {
  auto open = transaction_open();
  if (!open) return fail(open.error());
  if (*open) return fail(error(ErrorKind::PrinterBusy, "receipt open"));

  auto clock = exchange(info_request("date").attr("version", "").attr("date", ""), waits.timeout);
  if (!clock) return fail(clock.error());
  // The report is made for the printer's own date: the first ten characters of its clock.
  const std::string day(text::first_characters(trimmed_attribute(*clock, "date"), 10));
  if (day.size() != 10) return fail(error(ErrorKind::ProtocolError, "printer date"));

  const auto before = report_count();
  if (!before) return fail(before.error());
  if (auto sent = send_packet({XmlElement("report").attr("type", "daily").attr("date", day)}); !sent) {
    return fail(sent.error());
  }
  // Late, the printer's own error tells why, when it has one.
  return fiscal::poll_until_grown(
      waits, timeout, *before, [&] { return report_count(); },
      [&] {
        FiscalError failure = last_error("");
        if (failure.kind() == ErrorKind::PrinterError && failure.text().empty())
          return fiscal::report_not_finished();
        return failure;
      });
}

FiscalResult<void> NovitusDriver::print_nonfiscal(const std::vector<std::string>& lines) {
  XmlElement printout = XmlElement("nonfiscalprintout").attr("nonfiscalheader", "yes");
  for (const auto& line : lines) {
    XmlElement child("line");
    child.text = clip_text(line, kNonfiscalChars);
    if (child.text.empty()) child.text = " ";
    printout.children.push_back(std::move(child));
  }
  if (auto sent = send_packet({printout}); !sent) return sent;
  return printer_check();
}

fiscal::PrintedReceipt NovitusDriver::printed(std::uint32_t number) const {
  return fiscal::printed_receipt(info_, number);
}

// Everything the receipt needs from the page, checked and built before the printer is asked to
// open it, so that a refusal never leaves a receipt open or a mark behind.
FiscalResult<NovitusDriver::Prepared> NovitusDriver::prepare(const fiscal::Receipt& receipt,
                                                             const fiscal::Job& job) {
  const auto info = device_info();
  if (!info) return fail(info.error());
  const auto total = fiscal::checked_total(*info, receipt, job);
  if (!total) return fail(total.error());
  std::vector<XmlElement> items;
  for (const auto& line : receipt.lines) {
    auto item = item_element(line);
    if (!item) return fail(item.error());
    items.push_back(std::move(*item));
  }

  Prepared prepared;
  prepared.item_packets = item_packets(std::move(items), crc);
  prepared.systemno = fiscal::printable_ascii(job.order_id.value_or(""), kSystemNoChars);
  for (const auto& payment : fiscal::normalize_payments(receipt.payments, receipt.change)) {
    prepared.closing_packet.push_back(payment_element(payment.form, payment.amount));
  }
  auto closing = XmlElement::empty("receipt")
                     .attr("action", "close")
                     .attr("systemno", prepared.systemno)
                     .attr("total", novitus_xml::format_amount(*total));
  if (const auto cashier = clip_text(job.cashier.value_or(""), kCashierChars); !cashier.empty()) {
    closing.attr("cashier", cashier);
  }
  prepared.closing_packet.push_back(std::move(closing));

  const auto too_long = [&](const std::vector<XmlElement>& packet) {
    return packet_size(packet, crc) > novitus_xml::kMaxPacket;
  };
  if (std::any_of(prepared.item_packets.begin(), prepared.item_packets.end(), too_long) ||
      too_long(prepared.closing_packet)) {
    return fail(error(ErrorKind::ProtocolError, std::string(kTooLong)));
  }
  return prepared;
}

FiscalResult<void> NovitusDriver::send_receipt(const Prepared& prepared) {
  for (const auto& packet : prepared.item_packets) {
    if (auto sent = send_packet(packet); !sent) return sent;
    auto open = transaction_open();
    if (!open) return fail(open.error());
    if (!*open) return fail(fail_receipt("receipt not open"));
  }
  return send_packet(prepared.closing_packet);
}

FiscalResult<NovitusDriver::LastTransaction> NovitusDriver::last_transaction(Duration timeout, bool id_sent) {
  auto reply = exchange(last_transaction_request(), timeout);
  if (!reply) return fail(reply.error());
  // A reply missing any of these cannot tell whether this receipt was printed.
  const auto uncertain = [](std::string what) {
    return fail(error(ErrorKind::ParagonUncertain, "last transaction " + std::move(what)));
  };
  LastTransaction last;
  last.state = trimmed_attribute(*reply, "state");
  std::transform(last.state.begin(), last.state.end(), last.state.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (last.state.empty()) return uncertain("without state");
  const auto number = read_u32(reply->attribute("number"));
  if (!number) return uncertain("number unreadable");
  last.number = *number;
  if (id_sent && !reply->attribute("systemno")) return uncertain("without systemno");
  last.systemno = trimmed_attribute(*reply, "systemno");
  return last;
}

FiscalResult<fiscal::PrintedReceipt> NovitusDriver::confirm_close(const std::string& systemno,
                                                                  std::uint32_t before) {
  const auto last = last_transaction(waits.long_timeout, !systemno.empty());
  if (!last) return fail(last.error());
  const bool ours = systemno.empty() || last->systemno == systemno;
  if (last->state == "close" && last->number != before && ours) return printed(last->number);
  return fail(fail_receipt("receipt not closed"));
}

FiscalResult<fiscal::PrintedReceipt> NovitusDriver::print_receipt(const fiscal::Receipt& receipt,
                                                                  const fiscal::Job& job) {
  progress_ = {};  // the progress of this receipt only
  const auto prepared = prepare(receipt, job);
  if (!prepared) return fail(prepared.error());
  if (auto ready = printer_check(); !ready) return fail(ready.error());
  // A transaction left open by an earlier job would swallow this receipt's items.
  auto open = transaction_open();
  if (!open) return fail(open.error());
  if (*open) {
    if (auto cancelled = cancel_receipt(); !cancelled) return fail(cancelled.error());
  }
  const auto before = receipt_number();
  if (!before) return fail(before.error());
  progress_.mark = fiscal::CounterMark{*before};
  if (auto sent = send_receipt(*prepared); !sent) return fail(sent.error());
  return confirm_close(prepared->systemno, *before);
}

FiscalResult<std::optional<fiscal::PrintedReceipt>> NovitusDriver::check_last_receipt(
    const fiscal::ReceiptMark& mark, const std::optional<std::string>& order_id) {
  auto info = device_info();
  if (!info) return fail(info.error());
  const auto systemno = fiscal::printable_ascii(order_id.value_or(""), kSystemNoChars);
  const auto last = last_transaction(waits.timeout, !systemno.empty());
  if (!last) return fail(last.error());

  // The printer tells about its last transaction only. It is this receipt when it closed with
  // the order's id after the mark, or, for a receipt without one, when it is the very next
  // receipt after the mark, whatever id it carries: a printer may write a system number of its
  // own on a receipt sent without one, and taking that for another receipt would print this
  // one twice. This receipt was not printed when nothing came after the mark, or when the one
  // transaction after it is not this receipt. Anything else leaves the question open instead
  // of naming another receipt as this one.
  const bool closed = last->state == "close";
  const auto before = fiscal::counter_before(mark);
  const bool next = std::uint64_t{last->number} == std::uint64_t{before} + 1;
  if (closed && !systemno.empty() && last->systemno == systemno) {
    if (last->number > before) return std::optional(printed(last->number));
    return fail(error(ErrorKind::ParagonUncertain, "the order's receipt " + std::to_string(last->number) +
                                                       " is not after " + std::to_string(before)));
  }
  if (closed && systemno.empty() && next) return std::optional(printed(last->number));
  if (last->number != before && !next) {
    return fail(error(ErrorKind::ParagonUncertain, "last receipt " + std::to_string(last->number) +
                                                       " is not the one after " + std::to_string(before)));
  }
  if (auto cancelled = cancel_if_open(); !cancelled) return fail(cancelled.error());
  return std::optional<fiscal::PrintedReceipt>();
}

}  // namespace novitus
