// The Novitus driver against scripted in-process links: each request is answered from a table
// of reply elements, so that every branch of the driver can be reached without a device.

#include "bridge/fiscal/novitus.hpp"

#include "support/scripted_link.hpp"

#include <deque>
#include <map>
#include <memory>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ErrorKind = fiscal::FiscalError::Kind;
using fiscal::FiscalError;
using novitus::NovitusDriver;
using novitus_xml::XmlElement;

}  // namespace

namespace fiscal {
void PrintTo(const FiscalError& error, std::ostream* out) {
  *out << error.code() << " \"" << error.text() << "\"";
}
}  // namespace fiscal

namespace {

std::string key_of(const XmlElement& e) {
  const auto action = e.attribute("action");
  return action ? e.name + "/" + *action : e.name;
}

// A reply packet without a checksum, which the driver takes without a test.
std::string packet(const std::string& content) {
  return "<packet>" + content + "</packet>";
}

// Replies per request key, taken in turn; the last one repeats. A key without replies is silence.
using Replies = std::map<std::string, std::deque<std::string>>;

struct Record {
  std::vector<std::string> raw;
  std::vector<std::vector<XmlElement>> packets;
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& p : packets) {
      for (const auto& e : p) out.push_back(key_of(e));
    }
    return out;
  }
};

// Replies are in memory before the driver reads them and silence is known at once, so this
// wait never runs out.
constexpr std::chrono::nanoseconds kReplyWait = std::chrono::minutes(1);

// A printer that answers each request of a packet with the next of its replies (the last one
// repeating) and records what it received.
device::DeviceLinkPtr scripted_printer(Replies replies, std::shared_ptr<Record> record) {
  auto table = std::make_shared<Replies>(std::move(replies));
  return std::make_unique<test_support::ScriptedLink>([table, record](std::string_view bytes) {
    std::vector<std::string> answers;
    const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    auto elements = novitus_xml::parse_packet(data);
    EXPECT_TRUE(elements) << bytes;
    if (!elements) return answers;
    record->raw.emplace_back(bytes);
    record->packets.push_back(*elements);
    for (const auto& request : *elements) {
      auto& queue = (*table)[key_of(request)];
      if (queue.empty()) continue;
      answers.push_back(queue.front());
      if (queue.size() > 1) queue.pop_front();
    }
    return answers;
  });
}

// A printer in order: rates A 23, B 8; receipt counter 41; no transaction; no error.
Replies healthy() {
  return {
      {"deviceinfo/general",
       {packet(R"(<deviceinfo action="general" devicename=" Deon " version="4.02"/>)")}},
      {"info/checkout",
       {packet(R"(<info action="checkout" lasterror="0" uniqueno="NOV1" lastreceipt="41"/>)")}},
      {"taxrates/get",
       {packet(R"(<taxrates action="get"><ptu name="A">23</ptu><ptu name="B">8</ptu></taxrates>)")}},
      {"info/transaction", {packet(R"(<info action="transaction" type="none"/>)")}},
      {"info/fiscalmemory", {packet(R"(<info action="fiscalmemory" reportscount="7"/>)")}},
      {"info/date", {packet(R"(<info action="date" date="2024-05-01 10:20"/>)")}},
      {"info/lasttransaction", {packet(R"(<info action="lasttransaction" state="close" number="42"/>)")}},
      {"error/get", {packet(R"(<error action="get" value="0"/>)")}},
      {"dle", {packet(R"(<dle papererror="no" printererror="no"/>)")}},
  };
}

Replies with(Replies replies, const std::string& key, std::deque<std::string> answers) {
  replies[key] = std::move(answers);
  return replies;
}

struct Scripted {
  explicit Scripted(Replies replies) : driver(scripted_printer(std::move(replies), record)) {
    driver.waits.timeout = kReplyWait;
    driver.waits.long_timeout = kReplyWait;
    driver.waits.poll_interval = 1ms;
  }
  std::shared_ptr<Record> record = std::make_shared<Record>();
  NovitusDriver driver;
};

template <class T>
FiscalError error_of(const fiscal::FiscalResult<T>& result) {
  EXPECT_FALSE(result);
  return result ? FiscalError() : result.error();
}

// ---- free functions ------------------------------------------------------------------------

TEST(NovitusRates, RateTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"23", "23,00"}, {"23.00 %", "23,00"}, {"8.5 %", "8,50"}, {"5,5", "5,50"},
      {"zw", "zw"},    {"-5", "-5"},         {"", "?"},         {"   ", "?"},
      {"FREE", "="},   {" Free ", "="},      {"7%x", "7%x"},    {"8.500", "8.500"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(novitus::rate_text(in), out) << in;
}

TEST(NovitusErrors, PrinterErrorTable) {
  const std::vector<std::pair<std::string, FiscalError>> cases = {
      {"8", FiscalError(ErrorKind::DailyReportRequired)},
      {" 1116 ", FiscalError(ErrorKind::DailyReportRequired)},
      {"1037", FiscalError(ErrorKind::PaperOut)},
      {"18", FiscalError(ErrorKind::VatMismatch, "printer error 18")},
      {"1007", FiscalError(ErrorKind::VatMismatch, "printer error 1007")},
      {"51", FiscalError(ErrorKind::TotalsMismatch, "printer error 51")},
      {"1004", FiscalError(ErrorKind::TotalsMismatch, "printer error 1004")},
      {"1034", FiscalError(ErrorKind::PrinterBusy, "1034")},
      {"1002", FiscalError(ErrorKind::PrinterBusy, "1002")},
      {"42", FiscalError(ErrorKind::PrinterError, "42")},
      {"08", FiscalError(ErrorKind::PrinterError, "08")},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(novitus::map_printer_error(value), expected) << value;
}

TEST(NovitusText, ClipsNormalisedText) {
  EXPECT_EQ(novitus::clip_text("  Mleko \t 2%  ", 60), "Mleko 2%");
  EXPECT_EQ(novitus::clip_text("Żółć gęślą", 4), "Żółć");
  EXPECT_EQ(novitus::clip_text(std::string(40, 'k'), 31), std::string(31, 'k'));
  EXPECT_EQ(novitus::clip_text("   ", 31), "");
}

TEST(NovitusPayments, PaymentElements) {
  EXPECT_EQ(novitus::payment_element(fiscal::PaymentForm::Cash, 1250).write(),
            R"(<payment type="cash" action="add" value="12.50"/>)");
  EXPECT_EQ(novitus::payment_element(fiscal::PaymentForm::Mobile, 5).write(),
            R"(<payment type="mobile" action="add" value="0.05"/>)");
  EXPECT_EQ(novitus::payment_element(fiscal::PaymentForm::Other, 100).write(),
            R"(<payment type="account" action="add" value="1.00"/>)");
}

// ---- queries -------------------------------------------------------------------------------

TEST(NovitusDriverQueries, DeviceInformationIsReadOnce) {
  Scripted s(with(healthy(), "taxrates/get",
                  {packet(R"(<taxrates action="get"><ptu name="A">5</ptu><ptu name="A">23</ptu>)"
                          R"(<ptu name="B"> 8 </ptu><ptu name="a">1</ptu><ptu name="H">2</ptu><ptu>3</ptu>)"
                          R"(<ptu name="G">free</ptu><other name="C">4</other></taxrates>)")}));
  const auto info = s.driver.device_info();
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->device_name, "Deon");
  EXPECT_EQ(info->firmware_version, "4.02");
  EXPECT_EQ(info->unique_no, "NOV1");
  EXPECT_EQ(info->rates, (fiscal::RateTexts{"23,00", "8,00", "?", "?", "?", "?", "="}));
  EXPECT_TRUE(info->online);
  EXPECT_EQ(s.record->keys(),
            (std::vector<std::string>{"deviceinfo/general", "info/checkout", "taxrates/get"}));
  ASSERT_TRUE(s.driver.device_info());
  EXPECT_EQ(s.record->packets.size(), 3u);
}

TEST(NovitusDriverQueries, FailedDeviceInformationIsAskedAgain) {
  Scripted s(with(healthy(), "taxrates/get", {}));
  EXPECT_EQ(error_of(s.driver.device_info()), FiscalError(ErrorKind::PrinterOffline, "no reply"));
  EXPECT_FALSE(s.driver.device_info());
  EXPECT_EQ(s.record->packets.size(), 6u);
}

TEST(NovitusDriverQueries, RequestsAreWrittenExactly) {
  Scripted s(with(healthy(), "info/fiscalmemory",
                  {packet(R"(<info action="fiscalmemory" reportscount="7"/>)"),
                   packet(R"(<info action="fiscalmemory" reportscount="8"/>)")}));
  ASSERT_TRUE(s.driver.receipt_number());
  ASSERT_TRUE(s.driver.daily_report(10s));
  const auto& first = s.record->packets.at(0).at(0);
  EXPECT_EQ(
      first.write(),
      R"(<info action="checkout" type="receipt" lasterror="?" isfiscal="?" receiptopen="?" uniqueno="?" )"
      R"(lastreceipt="?"></info>)");
  std::vector<std::string> written;
  for (const auto& p : s.record->packets) written.push_back(p.at(0).write());
  EXPECT_EQ(written, (std::vector<std::string>{first.write(), R"(<info action="transaction"></info>)",
                                               R"(<info action="date" version="" date=""></info>)",
                                               R"(<info action="fiscalmemory"></info>)",
                                               R"(<report type="daily" date="2024-05-01"></report>)",
                                               R"(<info action="fiscalmemory"></info>)"}));
}

TEST(NovitusDriverQueries, OpenTransactionByType) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(type="none")", false},
      {R"(type=" NONE ")", false},
      {R"(type="None")", false},
      {R"(type="")", false},
      {"", false},
      {R"(type="receipt")", true},
      {R"(type=" x ")", true},
  };
  for (const auto& [attribute, open] : cases) {
    Scripted s(
        with(healthy(), "info/transaction", {packet("<info action=\"transaction\" " + attribute + "/>")}));
    const auto result = s.driver.transaction_open();
    ASSERT_TRUE(result) << attribute;
    EXPECT_EQ(*result, open) << attribute;
  }
}

TEST(NovitusDriverQueries, CountersReadAsU32) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {R"(lastreceipt="+17")", 17},
      {R"(lastreceipt=" 4294967295 ")", 4294967295u},
      {R"(lastreceipt="-1")", std::nullopt},
      {R"(lastreceipt="1.5")", std::nullopt},
      {R"(lastreceipt="")", std::nullopt},
      {"", std::nullopt},
      {R"(lastreceipt="4294967296")", std::nullopt},
  };
  for (const auto& [attribute, number] : cases) {
    Scripted s(with(healthy(), "info/checkout", {packet("<info action=\"checkout\" " + attribute + "/>")}));
    const auto result = s.driver.receipt_number();
    if (number) {
      ASSERT_TRUE(result) << attribute;
      EXPECT_EQ(*result, *number);
    } else {
      EXPECT_EQ(error_of(result), FiscalError(ErrorKind::ProtocolError, "receipt number")) << attribute;
    }
  }
  Scripted s(
      with(healthy(), "info/fiscalmemory", {packet(R"(<info action="fiscalmemory" reportscount="x"/>)")}));
  EXPECT_EQ(error_of(s.driver.report_count()), FiscalError(ErrorKind::ProtocolError, "report count"));
}

TEST(NovitusDriverQueries, LastErrorWithTheCallersReason) {
  const std::vector<std::pair<std::string, FiscalError>> cases = {
      {R"(value="0")", FiscalError(ErrorKind::PrinterError, "why")},
      {R"(value=" ")", FiscalError(ErrorKind::PrinterError, "why")},
      {"", FiscalError(ErrorKind::PrinterError, "why")},
      {R"(value="1116")", FiscalError(ErrorKind::DailyReportRequired)},
      {R"(value="1034")", FiscalError(ErrorKind::PrinterBusy, "1034")},
      {R"(value="42")", FiscalError(ErrorKind::PrinterError, "42")},
      {R"(value="18")", FiscalError(ErrorKind::VatMismatch, "printer error 18")},
  };
  for (const auto& [attribute, expected] : cases) {
    Scripted s(with(healthy(), "error/get", {packet("<error action=\"get\" " + attribute + "/>")}));
    EXPECT_EQ(s.driver.last_error("why"), expected) << attribute;
  }
  Scripted silent(with(healthy(), "error/get", {}));
  EXPECT_EQ(silent.driver.last_error("why"), FiscalError(ErrorKind::PrinterOffline, "no reply"));
}

TEST(NovitusDriverQueries, PrinterCheck) {
  const std::vector<std::pair<std::string, std::optional<FiscalError>>> cases = {
      {R"(papererror="no" printererror="no")", std::nullopt},
      {"", std::nullopt},
      {R"(papererror=" YES ")", FiscalError(ErrorKind::PaperOut)},
      {R"(papererror="yes" printererror="yes")", FiscalError(ErrorKind::PaperOut)},
      {R"(printererror="Yes")", FiscalError(ErrorKind::PrinterError, "printing mechanism")},
  };
  for (const auto& [attributes, expected] : cases) {
    Scripted s(with(healthy(), "dle", {packet("<dle " + attributes + "/>")}));
    const auto result = s.driver.printer_check();
    if (expected) {
      EXPECT_EQ(error_of(result), *expected) << attributes;
    } else {
      EXPECT_TRUE(result) << attributes;
    }
  }
}

// ---- the exchange ----------------------------------------------------------------------------

TEST(NovitusExchange, SkipsUnusablePacketsUntilTheReply) {
  const std::string bad_crc = R"(<packet crc="00000001"><dle papererror="yes"/></packet>)";
  const std::string other = packet(R"(<info action="checkout"/><dle papererror="yes" n="1"/><dle n="2"/>)");
  Scripted s(with(healthy(), "dle", {"junk<packet><dle</packet>" + bad_crc + other}));
  const auto reply = s.driver.exchange(XmlElement::empty("dle"), kReplyWait);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->attribute("n"), "1");
}

TEST(NovitusExchange, ActionsMatchExactly) {
  Scripted s(with(healthy(), "info/transaction",
                  {packet(R"(<info action="Transaction" type="receipt"/><info type="receipt"/>)")}));
  EXPECT_EQ(error_of(s.driver.transaction_open()), FiscalError(ErrorKind::PrinterOffline, "no reply"));
}

TEST(NovitusExchange, OversizedPacketsAreNeverWritten) {
  Scripted s(healthy());
  XmlElement big("nonfiscalprintout");
  for (int i = 0; i < 100; ++i) {
    XmlElement line("line");
    line.text = std::string(60, 'x');
    big.children.push_back(line);
  }
  EXPECT_EQ(error_of(s.driver.send_packet({big})),
            FiscalError(ErrorKind::ProtocolError, "packet longer than the printer's buffer"));
  EXPECT_TRUE(s.record->packets.empty());
}

// ---- operations -----------------------------------------------------------------------------

TEST(NovitusOperations, StatusQueryInOrder) {
  Scripted s(with(
      with(with(healthy(), "info/transaction", {packet(R"(<info action="transaction" type="receipt"/>)")}),
           "info/lasttransaction", {packet(R"(<info action="lasttransaction" state=" Canceled "/>)")}),
      "info/checkout", {packet(R"(<info action="checkout" lasterror="1116" lastreceipt="1"/>)")}));
  ASSERT_TRUE(s.driver.device_info());
  const auto status = s.driver.status();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, (fiscal::PrinterStatus{true, true, true, false}));
  EXPECT_EQ(s.record->keys(),
            (std::vector<std::string>{"deviceinfo/general", "info/checkout", "taxrates/get", "dle",
                                      "info/transaction", "info/lasttransaction", "info/checkout"}));
}

TEST(NovitusOperations, StatusQueryStopsAtTheFirstFailure) {
  Scripted s(with(healthy(), "info/transaction", {}));
  EXPECT_EQ(error_of(s.driver.status()), FiscalError(ErrorKind::PrinterOffline, "no reply"));
  EXPECT_EQ(s.record->keys(), (std::vector<std::string>{"dle", "info/transaction"}));
}

TEST(NovitusOperations, DrawerWaitsForThePrinterToAnswer) {
  Scripted s(with(healthy(), "dle", {}));
  EXPECT_EQ(error_of(s.driver.open_drawer()), FiscalError(ErrorKind::PrinterOffline, "no reply"));
  EXPECT_EQ(s.record->keys(), (std::vector<std::string>{"control/drawer", "dle"}));
  Scripted paper(with(healthy(), "dle", {packet(R"(<dle papererror="yes"/>)")}));
  EXPECT_TRUE(paper.driver.open_drawer());
}

TEST(NovitusOperations, NonfiscalLinesInOnePacket) {
  Scripted s(healthy());
  ASSERT_TRUE(s.driver.print_nonfiscal({"Short", "", std::string(100, 'w')}));
  const auto content =
      "<nonfiscalprintout nonfiscalheader=\"yes\"><line>Short</line><line>&#32;</line><line>" +
      std::string(64, 'w') + "</line></nonfiscalprintout>";
  EXPECT_NE(s.record->raw.at(0).find(">" + content + "</packet>"), std::string::npos) << s.record->raw.at(0);
  EXPECT_EQ(s.record->keys(), (std::vector<std::string>{"nonfiscalprintout", "dle"}));

  Scripted none(with(healthy(), "dle", {packet(R"(<dle papererror="yes"/>)")}));
  EXPECT_EQ(error_of(none.driver.print_nonfiscal({})), FiscalError(ErrorKind::PaperOut));
  EXPECT_TRUE(none.record->packets.at(0).at(0).children.empty());
}

TEST(NovitusOperations, NonfiscalOverTheBufferPrintsNothing) {
  Scripted s(healthy());
  const std::vector<std::string> lines(100, std::string(64, 'x'));
  EXPECT_EQ(error_of(s.driver.print_nonfiscal(lines)),
            FiscalError(ErrorKind::ProtocolError, "packet longer than the printer's buffer"));
  EXPECT_TRUE(s.record->packets.empty());
}

TEST(NovitusOperations, DailyReportPollsTheCounter) {
  Scripted s(with(healthy(), "info/fiscalmemory",
                  {packet(R"(<info action="fiscalmemory" reportscount="7"/>)"),
                   packet(R"(<info action="fiscalmemory" reportscount="7"/>)"),
                   packet(R"(<info action="fiscalmemory" reportscount="7"/>)"),
                   packet(R"(<info action="fiscalmemory" reportscount="8"/>)")}));
  const auto report = s.driver.daily_report(10s);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(*report, 8u);
  const auto keys = s.record->keys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "info/fiscalmemory"), 4);
  EXPECT_EQ(s.record->packets.at(3).at(0).attribute("date"), "2024-05-01");
}

struct ReportCase {
  const char* label;
  Replies replies;
  FiscalError error;
};

TEST(NovitusOperations, DailyReportFailures) {
  const std::vector<ReportCase> cases = {
      {"receipt open",
       with(healthy(), "info/transaction", {packet(R"(<info action="transaction" type="receipt"/>)")}),
       FiscalError(ErrorKind::PrinterBusy, "receipt open")},
      {"short date", with(healthy(), "info/date", {packet(R"(<info action="date" date="2024-5-1"/>)")}),
       FiscalError(ErrorKind::ProtocolError, "printer date")},
      {"no date", with(healthy(), "info/date", {packet(R"(<info action="date"/>)")}),
       FiscalError(ErrorKind::ProtocolError, "printer date")},
      {"letters beyond one byte",
       with(healthy(), "info/date", {packet("<info action=\"date\" date=\"2024-05-0\xA3\"/>")}),
       FiscalError(ErrorKind::ProtocolError, "printer date")},
      {"never grows, no error", healthy(),
       FiscalError(ErrorKind::PrinterOffline, "daily report not finished in time")},
      {"never grows, printer error",
       with(healthy(), "error/get", {packet(R"(<error action="get" value="1034"/>)")}),
       FiscalError(ErrorKind::PrinterBusy, "1034")},
  };
  for (const auto& c : cases) {
    Scripted s(c.replies);
    EXPECT_EQ(error_of(s.driver.daily_report(20ms)), c.error) << c.label;
  }
}

// ---- receipts --------------------------------------------------------------------------------

fiscal::Line line(std::string name, std::string quantity, std::int64_t price, std::int64_t gross,
                  std::int64_t discount, std::string letter = "A") {
  return {std::move(name), std::move(quantity), price, gross, discount, gross - discount, std::move(letter)};
}

fiscal::Job receipt_job(std::vector<fiscal::Line> lines, std::optional<std::string> order_id = "ORD-1") {
  fiscal::Receipt receipt;
  receipt.lines = std::move(lines);
  for (const auto& l : receipt.lines) receipt.total += l.total;
  receipt.payments = {{"card", receipt.total}};
  fiscal::Job job;
  job.action = fiscal::JobAction::Receipt;
  job.order_id = std::move(order_id);
  job.receipt = receipt;
  job.rates = {{"A", "23%"}, {"B", "8"}};
  return job;
}

std::string transaction(const std::string& type) {
  return packet("<info action=\"transaction\" type=\"" + type + "\"/>");
}

std::string last_transaction(const std::string& attributes) {
  return packet("<info action=\"lasttransaction\" " + attributes + "/>");
}

// A printer that takes the receipt: no transaction before it, one while it is printed, and
// afterwards the closed receipt 42 of order ORD-1.
Replies printing() {
  return with(with(healthy(), "info/transaction", {transaction("none"), transaction("receipt")}),
              "info/lasttransaction", {last_transaction(R"(state="close" number="42" systemno="ORD-1")")});
}

fiscal::FiscalResult<fiscal::PrintedReceipt> print(Scripted& s, const fiscal::Job& job) {
  return s.driver.print_receipt(*job.receipt, job);
}

TEST(NovitusReceipt, PrintsItemsThenPaymentsAndConfirmsTheClose) {
  Scripted s(printing());
  auto job =
      receipt_job({line("Mleko", "1", 500, 500, 0), line("Chleb  \t razowy", "1.500", 600, 900, 150, "B"),
                   line("Woda", "2.000", 200, 400, 0)});
  job.receipt->payments = {{"gift", 100}, {"cash", 1000}};
  job.receipt->change = 450;
  job.cashier = "Anna";
  const auto printed = print(s, job);
  ASSERT_TRUE(printed) << printed.error().text();
  EXPECT_EQ(*printed, (fiscal::PrintedReceipt{"NOV1", std::nullopt, 42, false}));
  EXPECT_EQ(s.driver.progress().mark, fiscal::ReceiptMark(fiscal::CounterMark{41}));
  EXPECT_EQ(s.record->keys(),
            (std::vector<std::string>{"deviceinfo/general", "info/checkout", "taxrates/get", "dle",
                                      "info/transaction", "info/checkout", "receipt/begin", "item/sale",
                                      "item/sale", "item/sale", "info/transaction", "payment/add",
                                      "payment/add", "receipt/close", "info/lasttransaction"}));
  std::string items;
  for (const auto& e : s.record->packets.at(6)) items += e.write();
  EXPECT_EQ(items,
            R"(<receipt action="begin" mode="online"></receipt>)"
            R"(<item name="Mleko" quantity="1" ptu="A" price="5.00" total="5.00" action="sale"/>)"
            R"(<item name="Chleb razowy" quantity="1.5" ptu="B" price="6.00" total="9.00" action="sale">)"
            R"(<discount value="1.50" action="discount"/></item>)"
            R"(<item name="Woda" quantity="2" ptu="A" price="2.00" total="4.00" action="sale"/>)");
  std::string closing;
  for (const auto& e : s.record->packets.at(8)) closing += e.write();
  EXPECT_EQ(closing, R"(<payment type="cash" action="add" value="14.50"/>)"
                     R"(<payment type="account" action="add" value="1.00"/>)"
                     R"(<receipt action="close" systemno="ORD-1" total="16.50" cashier="Anna"/>)");
}

TEST(NovitusReceipt, CancelsATransactionLeftOpenAndPrints) {
  Scripted s(with(printing(), "info/transaction", {transaction("receipt")}));
  ASSERT_TRUE(print(s, receipt_job({line("Mleko", "1", 500, 500, 0)})));
  const auto keys = s.record->keys();
  EXPECT_EQ(
      std::vector<std::string>(keys.begin() + 4, keys.begin() + 8),
      (std::vector<std::string>{"info/transaction", "receipt/cancel", "info/checkout", "receipt/begin"}));
}

TEST(NovitusReceipt, SystemNumberAndCashierTexts) {
  Scripted s(
      with(printing(), "info/lasttransaction",
           {last_transaction(R"(state=" CLOSE " number="42" systemno=" Z\x'12345678901234567890123456 ")")}));
  auto job = receipt_job({line("Mleko", "1", 500, 500, 0)}, "Z \"\\x'Ł12345678901234567890123456789");
  job.cashier = std::string(40, 'c');
  ASSERT_TRUE(print(s, job));
  const auto& closing = s.record->packets.at(8).back();
  EXPECT_EQ(closing.attribute("systemno"), "Z\\x'12345678901234567890123456");
  EXPECT_EQ(closing.attribute("cashier"), std::string(31, 'c'));

  Scripted blank(
      with(printing(), "info/lasttransaction", {last_transaction(R"(state="close" number="42")")}));
  auto anonymous = receipt_job({line("Mleko", "1", 500, 500, 0)}, std::nullopt);
  anonymous.cashier = "   ";
  ASSERT_TRUE(print(blank, anonymous));
  EXPECT_EQ(blank.record->packets.at(8).back().write(),
            R"(<receipt action="close" systemno="" total="5.00"/>)");
}

struct CloseCase {
  const char* label;
  std::string last;
  std::deque<std::string> error;
  FiscalError failure;
  bool cancelled;
};

TEST(NovitusReceipt, CloseNotConfirmed) {
  const std::vector<CloseCase> cases = {
      {"another order",
       R"(state="close" number="42" systemno="ORD-2")",
       {packet(R"(<error action="get" value="0"/>)")},
       FiscalError(ErrorKind::PrinterError, "receipt not closed"),
       true},
      {"no new number",
       R"(state="close" number="41" systemno="ORD-1")",
       {packet(R"(<error action="get" value="17"/>)")},
       FiscalError(ErrorKind::TotalsMismatch, "printer error 17"),
       true},
      {"cancelled",
       R"(state="canceled" number="42" systemno="ORD-1")",
       {packet(R"(<error action="get"/>)")},
       FiscalError(ErrorKind::PrinterError, "receipt not closed"),
       true},
      // Not read whole, the reply cannot tell that the receipt was not closed.
      {"no number",
       R"(state="close" systemno="ORD-1")",
       {packet(R"(<error action="get"/>)")},
       FiscalError(ErrorKind::ParagonUncertain, "last transaction number unreadable"),
       false},
      {"no state",
       R"(number="42" systemno="ORD-1")",
       {packet(R"(<error action="get" value="1037"/>)")},
       FiscalError(ErrorKind::ParagonUncertain, "last transaction without state"),
       false},
      {"no order id",
       R"(state="close" number="42")",
       {packet(R"(<error action="get" value="1037"/>)")},
       FiscalError(ErrorKind::ParagonUncertain, "last transaction without systemno"),
       false},
      {"error unanswered",
       R"(state="close" number="41" systemno="ORD-1")",
       {},
       FiscalError(ErrorKind::PrinterOffline, "no reply"),
       false},
  };
  for (const auto& c : cases) {
    Scripted s(
        with(with(with(printing(), "info/lasttransaction", {last_transaction(c.last)}), "error/get", c.error),
             "info/transaction", {transaction("none"), transaction("receipt")}));
    EXPECT_EQ(error_of(print(s, receipt_job({line("Mleko", "1", 500, 500, 0)}))), c.failure) << c.label;
    EXPECT_EQ(s.driver.progress().mark, fiscal::ReceiptMark(fiscal::CounterMark{41})) << c.label;
    EXPECT_EQ(s.record->keys().back() == "receipt/cancel", c.cancelled) << c.label;
  }
}

TEST(NovitusReceipt, LongReceiptsGoInPacketsThatFitTheBuffer) {
  std::vector<fiscal::Line> lines;
  for (int i = 0; i < 80; ++i)
    lines.push_back(line(std::string(70, static_cast<char>('a' + i % 26)), "1", 100, 100, 10));
  Scripted s(printing());
  ASSERT_TRUE(print(s, receipt_job(lines)));
  std::size_t items = 0;
  std::size_t item_packets = 0;
  for (const auto& p : s.record->packets) {
    if (p.front().name != "item" && p.front().attribute("action") != "begin") continue;
    ++item_packets;
    items +=
        static_cast<std::size_t>(std::count_if(p.begin(), p.end(), [](auto& e) { return e.name == "item"; }));
    EXPECT_LE(novitus_xml::build_packet(p, true).size(), novitus_xml::kMaxPacket);
  }
  EXPECT_GE(item_packets, 3u);
  EXPECT_EQ(items, 80u);
  EXPECT_EQ(s.record->packets.at(6).front().attribute("action"), "begin");
}

TEST(NovitusReceipt, StopsWhenThePrinterDropsTheTransaction) {
  std::vector<fiscal::Line> lines;
  for (int i = 0; i < 80; ++i) lines.push_back(line(std::string(70, 'x'), "1", 100, 100, 0));
  for (const auto& [value, failure] : std::vector<std::pair<std::string, FiscalError>>{
           {"0", FiscalError(ErrorKind::PrinterError, "receipt not open")},
           {"18", FiscalError(ErrorKind::VatMismatch, "printer error 18")}}) {
    Scripted s(with(with(printing(), "info/transaction",
                         {transaction("none"), transaction("receipt"), transaction("none")}),
                    "error/get", {packet("<error action=\"get\" value=\"" + value + "\"/>")}));
    EXPECT_EQ(error_of(print(s, receipt_job(lines))), failure);
    EXPECT_EQ(s.driver.progress().mark, fiscal::ReceiptMark(fiscal::CounterMark{41}));
    const auto keys = s.record->keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "receipt/begin"), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "payment/add"), 0);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "receipt/cancel"), 0) << "nothing open to cancel";
    EXPECT_EQ(keys.back(), "info/transaction");
  }
}

struct RefusalCase {
  const char* label;
  fiscal::Job job;
  Replies replies;
  FiscalError failure;
};

TEST(NovitusReceipt, RefusalsBeforeOpeningLeaveNoMark) {
  auto comma = receipt_job({line("Mleko", "1", 500, 500, 0), line("Ser", "1,5", 500, 750, 0)});
  auto sums = receipt_job({line("Mleko", "1", 500, 500, 0)});
  sums.receipt->total = 499;
  auto huge = receipt_job({});
  huge.receipt->lines = {line("a", "1", 1, std::numeric_limits<std::int64_t>::max(), 0),
                         line("b", "1", 1, 2, 0)};
  huge.receipt->total = 1;
  auto pay = receipt_job({line("Mleko", "1", 500, 500, 0)});
  pay.receipt->payments = {{"cash", std::numeric_limits<std::int64_t>::max()}, {"cash", 1}};
  auto empty = receipt_job({});
  auto letter = receipt_job({line("Mleko", "1", 500, 500, 0, "C")});
  const std::vector<RefusalCase> cases = {
      {"decimal comma", comma, printing(), FiscalError(ErrorKind::TotalsMismatch, "quantity 1,5")},
      {"lines and total differ", sums, printing(), FiscalError(ErrorKind::TotalsMismatch, "receipt lines")},
      {"line total overflows", huge, printing(), FiscalError(ErrorKind::TotalsMismatch, "receipt lines")},
      {"payments overflow", pay, printing(), FiscalError(ErrorKind::TotalsMismatch, "receipt lines")},
      {"no lines", empty, printing(), FiscalError(ErrorKind::TotalsMismatch, "receipt lines")},
      {"letter not set up", letter, printing(),
       FiscalError(ErrorKind::VatMismatch, "letter C is not set up in Rorirevi")},
      {"paper out", sums, with(printing(), "dle", {packet(R"(<dle papererror="yes"/>)")}),
       FiscalError(ErrorKind::TotalsMismatch, "receipt lines")},
      {"paper out, good receipt", receipt_job({line("Mleko", "1", 500, 500, 0)}),
       with(printing(), "dle", {packet(R"(<dle papererror="yes"/>)")}), FiscalError(ErrorKind::PaperOut)},
      {"counter unreadable", receipt_job({line("Mleko", "1", 500, 500, 0)}),
       with(printing(), "info/checkout", {packet(R"(<info action="checkout" uniqueno="N"/>)")}),
       FiscalError(ErrorKind::ProtocolError, "receipt number")},
  };
  for (const auto& c : cases) {
    Scripted s(c.replies);
    EXPECT_EQ(error_of(print(s, c.job)), c.failure) << c.label;
    EXPECT_FALSE(s.driver.progress().mark) << c.label;
    const auto keys = s.record->keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "receipt/begin"), 0) << c.label;
  }
}

struct CheckCase {
  const char* label;
  std::string last;
  std::optional<std::string> order_id;
  // The printed receipt's number; none for "not printed"; an error otherwise.
  std::optional<std::uint32_t> printed;
  std::optional<ErrorKind> error = std::nullopt;
};

TEST(NovitusCheck, WhetherTheReceiptOfTheMarkWasPrinted) {
  const std::vector<CheckCase> cases = {
      {"next receipt, no order", R"(state="close" number="42")", std::nullopt, 42},
      {"next receipt, empty id", R"(state="close" number="42" systemno=" ")", std::nullopt, 42},
      {"nothing since the mark", R"(state="close" number="41")", std::nullopt, std::nullopt},
      // A printer may write a system number of its own on a receipt sent without one.
      {"next receipt, the printer's own id", R"(state="close" number="42" systemno="K/000042")", std::nullopt,
       42},
      {"next receipt, an id, in capitals", R"(state=" CLOSE " number="+42" systemno="X")", std::nullopt, 42},
      {"nothing since, the printer's own id", R"(state="close" number="41" systemno="K/000041")",
       std::nullopt, std::nullopt},
      {"two receipts since, the printer's own id", R"(state="close" number="43" systemno="K/000043")",
       std::nullopt, std::nullopt, ErrorKind::ParagonUncertain},
      {"cancelled, the printer's own id", R"(state="canceled" number="42" systemno="K/000042")", std::nullopt,
       std::nullopt},
      {"cancelled", R"(state="canceled" number="42")", std::nullopt, std::nullopt},
      {"two receipts since, no order", R"(state="close" number="43")", std::nullopt, std::nullopt,
       ErrorKind::ParagonUncertain},
      {"counter went back, no order", R"(state="close" number="3")", std::nullopt, std::nullopt,
       ErrorKind::ParagonUncertain},
      {"the order's receipt", R"(state="Close" number="42" systemno=" ORD ")", "ORD", 42},
      {"the order's receipt, later number", R"(state="close" number="45" systemno="ORD")", "ORD", 45},
      // The order's id on a receipt no later than the mark contradicts the mark.
      {"the order's earlier receipt", R"(state="close" number="41" systemno="ORD")", "ORD", std::nullopt,
       ErrorKind::ParagonUncertain},
      {"next receipt, other order", R"(state="close" number="42" systemno="X")", "ORD", std::nullopt},
      {"next receipt with an empty id", R"(state="close" number="42" systemno="")", "ORD", std::nullopt},
      // A reply that cannot be read whole tells neither printed nor not printed.
      {"next receipt without id", R"(state="close" number="42")", "ORD", std::nullopt,
       ErrorKind::ParagonUncertain},
      {"nothing since, without id", R"(state="close" number="41")", "ORD", std::nullopt,
       ErrorKind::ParagonUncertain},
      {"without state", R"(number="42" systemno="ORD")", "ORD", std::nullopt, ErrorKind::ParagonUncertain},
      {"without state, nothing since", R"(number="41")", std::nullopt, std::nullopt,
       ErrorKind::ParagonUncertain},
      {"empty state", R"(state=" " number="41")", std::nullopt, std::nullopt, ErrorKind::ParagonUncertain},
      {"cancelled after more receipts", R"(state="canceled" number="44")", std::nullopt, std::nullopt,
       ErrorKind::ParagonUncertain},
      {"later receipt, other order", R"(state="close" number="45" systemno="X")", "ORD", std::nullopt,
       ErrorKind::ParagonUncertain},
      {"no number", R"(state="close" systemno="ORD")", "ORD", std::nullopt, ErrorKind::ParagonUncertain},
      {"number not a number", R"(state="close" number="4x" systemno="ORD")", "ORD", std::nullopt,
       ErrorKind::ParagonUncertain},
      {"not closed without number", R"(state="canceled" systemno="")", "ORD", std::nullopt,
       ErrorKind::ParagonUncertain},
      {"not closed", R"(state="canceled" number="41" systemno="")", "ORD", std::nullopt},
  };
  const fiscal::ReceiptMark mark = fiscal::CounterMark{41};
  for (const auto& c : cases) {
    Scripted s(with(healthy(), "info/lasttransaction", {last_transaction(c.last)}));
    const auto result = s.driver.check_last_receipt(mark, c.order_id);
    if (c.error) {
      EXPECT_EQ(error_of(result).kind(), *c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(result) << c.label << ": " << result.error().text();
    if (c.printed) {
      ASSERT_TRUE(result->has_value()) << c.label;
      EXPECT_EQ(**result, (fiscal::PrintedReceipt{"NOV1", std::nullopt, *c.printed, false})) << c.label;
      EXPECT_EQ(s.record->keys().back(), "info/lasttransaction") << c.label;
    } else {
      EXPECT_FALSE(result->has_value()) << c.label;
      EXPECT_EQ(s.record->keys().back(), "info/transaction") << c.label;
    }
  }
}

TEST(NovitusCheck, NotPrintedCancelsWhatIsOpen) {
  Scripted s(with(with(healthy(), "info/lasttransaction", {last_transaction(R"(state="close" number="41")")}),
                  "info/transaction", {transaction("receipt")}));
  const auto result = s.driver.check_last_receipt(fiscal::CounterMark{41}, std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(s.record->keys().back(), "receipt/cancel");
}

TEST(NovitusCheck, FailuresAreTheResult) {
  Scripted silent(with(healthy(), "info/lasttransaction", {}));
  EXPECT_EQ(error_of(silent.driver.check_last_receipt(fiscal::CounterMark{41}, "ORD")),
            FiscalError(ErrorKind::PrinterOffline, "no reply"));
  Scripted no_info(with(healthy(), "deviceinfo/general", {}));
  EXPECT_EQ(error_of(no_info.driver.check_last_receipt(fiscal::CounterMark{41}, "ORD")),
            FiscalError(ErrorKind::PrinterOffline, "no reply"));
  Scripted no_transaction(with(with(healthy(), "info/lasttransaction",
                                    {last_transaction(R"(state="canceled" number="41" systemno="")")}),
                               "info/transaction", {}));
  EXPECT_EQ(error_of(no_transaction.driver.check_last_receipt(fiscal::CounterMark{41}, "ORD")),
            FiscalError(ErrorKind::PrinterOffline, "no reply"));
}

}  // namespace
