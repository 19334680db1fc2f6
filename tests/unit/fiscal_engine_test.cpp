// The fiscal job routine against a scripted driver: every branch of the receipt algorithm
// with what the page gets, what the journal keeps and which driver calls were made, and
// every other action.

#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/fiscal/engine.hpp"
#include "bridge/fiscal/factory.hpp"

namespace {

using fiscal::FiscalError;
using fiscal::FiscalJournal;
using fiscal::FiscalResult;
using fiscal::PrintedReceipt;
using fiscal::ReceiptMark;
using nlohmann::json;
using Kind = FiscalError::Kind;
using CheckResult = FiscalResult<std::optional<PrintedReceipt>>;

const PrintedReceipt kPrinted{"ABC123", std::nullopt, 101, false};
const PrintedReceipt kFound{"ABC123", "qr-text", 77, true};
const ReceiptMark kCounterMark = fiscal::CounterMark{100};
const ReceiptMark kClosingMark = fiscal::ClosingMark{42, 100};

FiscalError offline(std::string text = "no reply") {
  return FiscalError(Kind::PrinterOffline, std::move(text));
}

// What one driver answers. Every operation succeeds unless told otherwise.
struct Script {
  FiscalResult<fiscal::PrinterInfo> info =
      fiscal::PrinterInfo{"Model X", "1.02", "ABC123", {"23,00", "8,00", "5,00", "0,00", "=", "?", ""}, true};
  FiscalResult<fiscal::PrinterStatus> status = fiscal::PrinterStatus{true, true, false, true};
  FiscalResult<void> drawer = {};
  FiscalResult<void> nonfiscal = {};
  FiscalResult<std::uint32_t> report = 12u;
  FiscalResult<PrintedReceipt> print = kPrinted;
  std::optional<ReceiptMark> mark_after_print;  // no mark unless set
  bool closing_accepted = false;                // the printer took the closing request before the outcome
  bool print_throws = false;
  CheckResult check = std::optional<PrintedReceipt>();
};

// "counter 100" or "closing 42/100".
std::string described(const ReceiptMark& mark) {
  if (const auto* closing = std::get_if<fiscal::ClosingMark>(&mark)) {
    return "closing " + std::to_string(closing->token) + "/" + std::to_string(closing->number);
  }
  return "counter " + std::to_string(fiscal::counter_before(mark));
}

// Every driver of one job writes what it was asked into the same log.
class FakeDriver final : public fiscal::Driver {
 public:
  FakeDriver(Script script, std::vector<std::string>& log) : script_(std::move(script)), log_(log) {}
  ~FakeDriver() override { log_.push_back("drop"); }

  FiscalResult<fiscal::PrinterInfo> device_info() override { return note("info", script_.info); }
  FiscalResult<fiscal::PrinterStatus> status() override { return note("status", script_.status); }
  FiscalResult<void> open_drawer() override { return note("drawer", script_.drawer); }
  FiscalResult<void> print_nonfiscal(const std::vector<std::string>& lines) override {
    return note("nonfiscal " + std::to_string(lines.size()), script_.nonfiscal);
  }
  FiscalResult<std::uint32_t> daily_report(std::chrono::nanoseconds timeout) override {
    return note("report " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()),
                script_.report);
  }
  FiscalResult<PrintedReceipt> print_receipt(const fiscal::Receipt&, const fiscal::Job&) override {
    log_.push_back("print");
    progress_ = {script_.mark_after_print, script_.closing_accepted};
    if (script_.print_throws) throw std::runtime_error("boom");
    return script_.print;
  }
  CheckResult check_last_receipt(const ReceiptMark& mark,
                                 const std::optional<std::string>& order_id) override {
    return note("check " + described(mark) + " " + order_id.value_or("-"), script_.check);
  }
  fiscal::ReceiptProgress progress() const override { return progress_; }

 private:
  template <class R>
  R note(std::string call, const R& result) {
    log_.push_back(std::move(call));
    return result;
  }

  Script script_;
  std::vector<std::string>& log_;
  fiscal::ReceiptProgress progress_;
};

// Connections in the order the job makes them: a driver with its script, or a failure.
struct Printer {
  std::deque<FiscalResult<Script>> connections;
  std::vector<std::string> log;

  fiscal::Connect connect() {
    return [this]() -> FiscalResult<fiscal::DriverPtr> {
      log.push_back("connect");
      if (connections.empty()) {
        ADD_FAILURE() << "unexpected connection";
        return fail(offline("unexpected"));
      }
      auto next = std::move(connections.front());
      connections.pop_front();
      if (!next) return fail(next.error());
      return std::make_unique<FakeDriver>(std::move(*next), log);
    };
  }
};

std::string joined(const std::vector<std::string>& log) {
  std::string text;
  for (const auto& entry : log) text += (text.empty() ? "" : ", ") + entry;
  return text;
}

fiscal::Job receipt_job(std::optional<std::string> order_id, bool checked = false) {
  fiscal::Job job;
  job.action = fiscal::JobAction::Receipt;
  job.order_id = std::move(order_id);
  job.receipt =
      fiscal::Receipt{{{"Bread", "1", 500, 500, 0, 500, "A"}}, 500, {{"cash", 500}}, 0, std::nullopt};
  job.checked = checked;
  return job;
}

const char* const kPrintedReply =
    R"({"ok":true,"receipt_number":"101","unique_no":"ABC123","qr":null,"buyer_nip":false})";
const char* const kFoundReply =
    R"({"ok":true,"receipt_number":"77","unique_no":"ABC123","qr":"qr-text","buyer_nip":true})";

struct ReceiptCase {
  const char* name;
  FiscalJournal before;
  std::optional<std::string> order_id;
  bool checked;
  std::vector<FiscalResult<Script>> connections;
  const char* reply;
  FiscalJournal after;
  const char* calls;
};

Script printing(FiscalResult<PrintedReceipt> outcome, std::optional<ReceiptMark> mark = std::nullopt) {
  Script script;
  script.print = std::move(outcome);
  script.mark_after_print = mark;
  return script;
}

// The printer accepted the closing request, and then the receipt operation failed.
Script failing_after_closing(FiscalError error, ReceiptMark mark) {
  Script script = printing(fail(std::move(error)), mark);
  script.closing_accepted = true;
  return script;
}

Script checking(CheckResult outcome) {
  Script script;
  script.check = std::move(outcome);
  return script;
}

Script checking_then_printing(CheckResult check, FiscalResult<PrintedReceipt> print = kPrinted) {
  Script script = checking(std::move(check));
  script.print = std::move(print);
  return script;
}

const FiscalJournal kEmpty;
const FiscalJournal kPrintedA{"A", 101, std::nullopt};
const FiscalJournal kOpenA{"A", std::nullopt, std::nullopt};
const FiscalJournal kMarkedA{"A", std::nullopt, kCounterMark};
const FiscalJournal kClosingA{"A", std::nullopt, kClosingMark};
const CheckResult kNotPrinted = std::optional<PrintedReceipt>();

const std::vector<ReceiptCase> kReceiptCases = {
    {"FirstReceiptPrints", kEmpty, "A", false, {Script{}}, kPrintedReply, kPrintedA, "connect, print, drop"},
    {"SameOrderIsAnsweredFromTheJournal",
     kPrintedA,
     "A",
     false,
     {Script{}},
     R"({"ok":true,"receipt_number":"101","repeated":true})",
     kPrintedA,
     "connect, drop"},
    {"OrderInOtherCaseIsAnotherOrder",
     kPrintedA,
     "a",
     false,
     {Script{}},
     kPrintedReply,
     {"a", 101, std::nullopt},
     "connect, print, drop"},
    {"OrderWithTrailingSpaceIsAnotherOrder",
     kPrintedA,
     "A ",
     false,
     {Script{}},
     kPrintedReply,
     {"A ", 101, std::nullopt},
     "connect, print, drop"},
    {"ReceiptWithoutOrderPrintsAndClears",
     kPrintedA,
     std::nullopt,
     false,
     {Script{}},
     kPrintedReply,
     {std::nullopt, 101, std::nullopt},
     "connect, print, drop"},
    {"JournalWithoutOrderNeverMatches",
     {std::nullopt, 5, std::nullopt},
     "A",
     false,
     {Script{}},
     kPrintedReply,
     kPrintedA,
     "connect, print, drop"},
    {"SameOrderWithNeitherNumberNorMarkPrints",
     kOpenA,
     "A",
     false,
     {Script{}},
     kPrintedReply,
     kPrintedA,
     "connect, print, drop"},
    {"SameOrderFoundPrintedByTheCheck",
     kMarkedA,
     "A",
     false,
     {checking(std::optional(kFound))},
     kFoundReply,
     {"A", 77, kCounterMark},
     "connect, check counter 100 A, drop"},
    {"SameOrderNotPrintedIsPrinted",
     kClosingA,
     "A",
     false,
     {checking_then_printing(kNotPrinted)},
     kPrintedReply,
     kPrintedA,
     "connect, check closing 42/100 A, print, drop"},
    {"UncertainCheckIsNotPrinted",
     kMarkedA,
     "A",
     false,
     {checking_then_printing(fail(FiscalError(Kind::ParagonUncertain, "cannot tell")))},
     R"({"ok":false,"error":"paragon_uncertain","detail":"cannot tell","uncertain":true})",
     kMarkedA,
     "connect, check counter 100 A, drop"},
    {"UncertainCheckVouchedForIsPrinted",
     kMarkedA,
     "A",
     true,
     {checking_then_printing(fail(FiscalError(Kind::ParagonUncertain, "cannot tell")))},
     kPrintedReply,
     kPrintedA,
     "connect, check counter 100 A, print, drop"},
    {"FailedCheckIsUncertainEvenWhenVouched",
     kMarkedA,
     "A",
     true,
     {checking(fail(offline()))},
     R"({"ok":false,"error":"printer_offline","detail":"no reply","uncertain":true})",
     kMarkedA,
     "connect, check counter 100 A, drop"},
    {"BusyCheckIsUncertain",
     kMarkedA,
     "A",
     false,
     {checking(fail(FiscalError(Kind::PrinterBusy, "2038")))},
     R"({"ok":false,"error":"printer_busy","detail":"2038","uncertain":true})",
     kMarkedA,
     "connect, check counter 100 A, drop"},
    {"FailureBeforeTheMarkIsPlain",
     kPrintedA,
     "B",
     false,
     {printing(fail(offline()))},
     R"({"ok":false,"error":"printer_offline","detail":"no reply"})",
     {"B", std::nullopt, std::nullopt},
     "connect, print, drop"},
    {"RefusalBeforeTheMarkIsPlain",
     kEmpty,
     "A",
     false,
     {printing(fail(FiscalError(Kind::VatMismatch, "letter H")))},
     R"({"ok":false,"error":"vat_mismatch","detail":"letter H"})",
     kOpenA,
     "connect, print, drop"},
    {"PaperOutAfterTheMarkIsPlainAndKeepsTheMark",
     kEmpty,
     "A",
     false,
     {printing(fail(FiscalError(Kind::PaperOut)), kCounterMark)},
     R"({"ok":false,"error":"paper_out","detail":""})",
     kMarkedA,
     "connect, print, drop"},
    {"CancelledAfterTheMarkIsPlainAndKeepsTheMark",
     kEmpty,
     "A",
     false,
     {printing(fail(FiscalError(Kind::ReceiptCancelled)), kCounterMark)},
     R"({"ok":false,"error":"receipt_cancelled","detail":""})",
     kMarkedA,
     "connect, print, drop"},
    {"PaperOutAfterTheAcceptedClosingIsUncertain",
     kEmpty,
     "A",
     false,
     {failing_after_closing(FiscalError(Kind::PaperOut), kCounterMark)},
     R"({"ok":false,"error":"paragon_uncertain","detail":"closing accepted, then paper_out","uncertain":true})",
     kMarkedA,
     "connect, print, drop"},
    {"CancelledAfterTheAcceptedClosingIsUncertain",
     kEmpty,
     "A",
     false,
     {failing_after_closing(FiscalError(Kind::ReceiptCancelled), kCounterMark)},
     R"({"ok":false,"error":"paragon_uncertain","detail":"closing accepted, then receipt_cancelled",)"
     R"("uncertain":true})",
     kMarkedA,
     "connect, print, drop"},
    {"ErrorAfterTheAcceptedClosingIsParagonUncertain",
     kEmpty,
     "A",
     false,
     {failing_after_closing(FiscalError(Kind::ProtocolError, "receipt number"), kClosingMark)},
     R"({"ok":false,"error":"paragon_uncertain","detail":"closing accepted, then protocol_error receipt number",)"
     R"("uncertain":true})",
     kClosingA,
     "connect, print, drop"},
    {"RefusalAfterTheMarkIsUncertain",
     kEmpty,
     "A",
     false,
     {printing(fail(FiscalError(Kind::TotalsMismatch, "printer error 2006")), kClosingMark)},
     R"({"ok":false,"error":"totals_mismatch","detail":"printer error 2006","uncertain":true})",
     kClosingA,
     "connect, print, drop"},
    {"BusyAfterTheMarkIsUncertain",
     kEmpty,
     "A",
     false,
     {printing(fail(FiscalError(Kind::PrinterBusy, "frame error 14")), kCounterMark)},
     R"({"ok":false,"error":"printer_busy","detail":"frame error 14","uncertain":true})",
     kMarkedA,
     "connect, print, drop"},
    {"LostLinkAndNoReconnectIsUncertain",
     kEmpty,
     "A",
     false,
     {printing(fail(offline()), kCounterMark), fail(offline("Connection refused (os error 111)"))},
     R"x({"ok":false,"error":"printer_offline","detail":"Connection refused (os error 111)","uncertain":true})x",
     kMarkedA,
     "connect, print, drop, connect"},
    {"LostLinkAndReceiptNotPrintedIsInterrupted",
     kEmpty,
     "A",
     false,
     {printing(fail(offline()), kClosingMark), checking(kNotPrinted)},
     R"({"ok":false,"error":"interrupted","detail":"no reply"})",
     kClosingA,
     "connect, print, drop, connect, check closing 42/100 A, drop"},
    {"LostLinkAndReceiptPrintedIsAReceipt",
     kEmpty,
     "A",
     false,
     {printing(fail(offline()), kClosingMark), checking(std::optional(kFound))},
     kFoundReply,
     {"A", 77, kClosingMark},
     "connect, print, drop, connect, check closing 42/100 A, drop"},
    {"LostLinkAfterTheAcceptedClosingAndReceiptFoundIsAReceipt",
     kEmpty,
     "A",
     false,
     {failing_after_closing(offline(), kClosingMark), checking(std::optional(kFound))},
     kFoundReply,
     {"A", 77, kClosingMark},
     "connect, print, drop, connect, check closing 42/100 A, drop"},
    {"LostLinkAfterTheAcceptedClosingAndNoReceiptFoundIsUncertain",
     kEmpty,
     "A",
     false,
     {failing_after_closing(offline(), kClosingMark), checking(kNotPrinted)},
     R"({"ok":false,"error":"paragon_uncertain","detail":"closing accepted, yet no receipt found",)"
     R"("uncertain":true})",
     kClosingA,
     "connect, print, drop, connect, check closing 42/100 A, drop"},
    {"LostLinkAndUncertainRecheckStaysUncertainEvenWhenVouched",
     kEmpty,
     "A",
     true,
     {printing(fail(offline()), kCounterMark), checking(fail(FiscalError(Kind::ParagonUncertain, "?")))},
     R"({"ok":false,"error":"paragon_uncertain","detail":"?","uncertain":true})",
     kMarkedA,
     "connect, print, drop, connect, check counter 100 A, drop"},
    {"LostLinkAndFailedRecheckIsUncertain",
     kEmpty,
     std::nullopt,
     false,
     {printing(fail(offline()), kCounterMark), checking(fail(offline("printer closed the connection")))},
     R"({"ok":false,"error":"printer_offline","detail":"printer closed the connection","uncertain":true})",
     {std::nullopt, std::nullopt, kCounterMark},
     "connect, print, drop, connect, check counter 100 -, drop"},
    {"UnreachablePrinterLeavesTheJournal",
     kMarkedA,
     "A",
     false,
     {fail(offline("unknown printer address"))},
     R"({"ok":false,"error":"printer_offline","detail":"unknown printer address"})",
     kMarkedA,
     "connect"},
};

void PrintTo(const ReceiptCase& c, std::ostream* out) {
  *out << c.name;
}

// The code an outcome carries beside its reply is the reply's own "error"; a success has none.
void expect_code_of_reply(const reply::Outcome& outcome) {
  const auto error = outcome.reply.find("error");
  EXPECT_EQ(outcome.error,
            error == outcome.reply.end() ? std::nullopt : std::optional(error->get<std::string>()));
}

class ReceiptAlgorithm : public testing::TestWithParam<ReceiptCase> {};

TEST_P(ReceiptAlgorithm, RepliesAndKeepsTheJournal) {
  const ReceiptCase& c = GetParam();
  Printer printer;
  printer.connections.assign(c.connections.begin(), c.connections.end());
  FiscalJournal journal = c.before;
  const auto outcome = fiscal::run_job(printer.connect(), receipt_job(c.order_id, c.checked), journal,
                                       std::chrono::seconds(180));
  EXPECT_EQ(outcome.reply, json::parse(c.reply));
  expect_code_of_reply(outcome);
  EXPECT_EQ(journal, c.after);
  EXPECT_EQ(joined(printer.log), c.calls);
  EXPECT_TRUE(printer.connections.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiptAlgorithm, testing::ValuesIn(kReceiptCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiptAlgorithm, JobWithoutReceiptIsBadAfterTheLinkOpened) {
  Printer printer{{Script{}}, {}};
  FiscalJournal journal = kMarkedA;
  fiscal::Job job = receipt_job("A");
  job.receipt.reset();
  EXPECT_EQ(fiscal::run_job(printer.connect(), job, journal, std::chrono::seconds(1)).reply,
            json::parse(R"({"ok":false,"error":"bad_job"})"));
  EXPECT_EQ(journal, kMarkedA);
  EXPECT_EQ(joined(printer.log), "connect, drop");
}

// A driver that throws after it opened the receipt must not leave the page believing
// nothing was printed.
TEST(ReceiptAlgorithm, DriverThatThrowsAfterTheMarkIsUncertain) {
  Script script = printing(kPrinted, kCounterMark);
  script.print_throws = true;
  Printer printer{{script}, {}};
  FiscalJournal journal;
  EXPECT_EQ(fiscal::run_job(printer.connect(), receipt_job("A"), journal, std::chrono::seconds(1)).reply,
            json::parse(
                R"({"ok":false,"error":"printer_error","detail":"internal error: boom","uncertain":true})"));
  EXPECT_EQ(journal, kMarkedA);
}

// Whatever a first attempt left behind, the same order sent again is printed at most once
// and reported printed only when it was.
TEST(ReceiptAlgorithm, UncertainOrderSentAgainPrintsOnlyWhenTheCheckSaysNotPrinted) {
  FiscalJournal journal;
  Printer first{{printing(fail(FiscalError(Kind::PrinterBusy, "frame error 14")), kClosingMark)}, {}};
  fiscal::run_job(first.connect(), receipt_job("A"), journal, std::chrono::seconds(1));
  ASSERT_EQ(journal, kClosingA);

  Printer second{{checking_then_printing(kNotPrinted)}, {}};
  EXPECT_EQ(fiscal::run_job(second.connect(), receipt_job("A"), journal, std::chrono::seconds(1)).reply,
            json::parse(kPrintedReply));
  Printer third{{Script{}}, {}};
  EXPECT_EQ(fiscal::run_job(third.connect(), receipt_job("A"), journal, std::chrono::seconds(1)).reply,
            json::parse(R"({"ok":true,"receipt_number":"101","repeated":true})"));
  EXPECT_EQ(joined(third.log), "connect, drop");
}

fiscal::Job action_job(std::string action) {
  fiscal::Job job;
  job.action = enums::Choice<fiscal::JobAction>(std::move(action));
  job.lines = {"one", "two"};
  return job;
}

struct ActionCase {
  const char* name;
  const char* action;
  Script script;
  const char* reply;
  const char* calls;
};

Script with(void (*change)(Script&)) {
  Script script;
  change(script);
  return script;
}

const char* const kStatusReply =
    R"({"ok":true,"model":"Model X","firmware":"1.02","unique_no":"ABC123","online":true,
        "rates":{"A":"23,00","B":"8,00","C":"5,00","D":"0,00","E":"=","F":"?","G":""},
        "receipt_open":true,"daily_report_due":false,"paper_out":true})";

const std::vector<ActionCase> kActionCases = {
    {"Status", "status", Script{}, kStatusReply, "connect, info, status, drop"},
    {"StatusWithFailingInformation", "status",
     with([](Script& s) { s.info = fail(FiscalError(Kind::ProtocolError, "frame error 7")); }),
     R"({"ok":false,"error":"protocol_error","detail":"frame error 7"})", "connect, info, status, drop"},
    {"StatusWithFailingQuery", "status", with([](Script& s) { s.status = fail(offline()); }),
     R"({"ok":false,"error":"printer_offline","detail":"no reply"})", "connect, info, status, drop"},
    {"StatusWithBothFailingGivesTheInformationError", "status", with([](Script& s) {
       s.info = fail(FiscalError(Kind::PrinterError, "17"));
       s.status = fail(offline());
     }),
     R"({"ok":false,"error":"printer_error","detail":"17"})", "connect, info, status, drop"},
    {"Drawer", "drawer", Script{}, R"({"ok":true})", "connect, drawer, drop"},
    {"DrawerFailing", "drawer", with([](Script& s) { s.drawer = fail(FiscalError(Kind::PaperOut)); }),
     R"({"ok":false,"error":"paper_out","detail":""})", "connect, drawer, drop"},
    {"Nonfiscal", "nonfiscal", Script{}, R"({"ok":true})", "connect, nonfiscal 2, drop"},
    {"NonfiscalRefused", "nonfiscal",
     with([](Script& s) { s.nonfiscal = fail(FiscalError(Kind::Unsupported, "not here")); }),
     R"({"ok":false,"error":"unsupported","detail":"not here"})", "connect, nonfiscal 2, drop"},
    {"DailyReportGetsTheJobTimeout", "daily_report", Script{}, R"({"ok":true,"report_number":"12"})",
     "connect, report 180, drop"},
    {"DailyReportFailing", "daily_report",
     with([](Script& s) { s.report = fail(FiscalError(Kind::DailyReportRequired)); }),
     R"({"ok":false,"error":"daily_report_required","detail":""})", "connect, report 180, drop"},
    {"UnknownActionIsBadAfterTheLinkOpened", "Status", Script{}, R"({"ok":false,"error":"bad_job"})",
     "connect, drop"},
};

void PrintTo(const ActionCase& c, std::ostream* out) {
  *out << c.name;
}

class JobRoutine : public testing::TestWithParam<ActionCase> {};

TEST_P(JobRoutine, RepliesAndLeavesTheJournal) {
  const ActionCase& c = GetParam();
  Printer printer{{c.script}, {}};
  FiscalJournal journal = kMarkedA;
  const auto outcome =
      fiscal::run_job(printer.connect(), action_job(c.action), journal, std::chrono::seconds(180));
  EXPECT_EQ(outcome.reply, json::parse(c.reply));
  expect_code_of_reply(outcome);
  EXPECT_EQ(joined(printer.log), c.calls);
  EXPECT_EQ(journal, kMarkedA);
}

INSTANTIATE_TEST_SUITE_P(Cases, JobRoutine, testing::ValuesIn(kActionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JobRoutine, EveryActionNeedsAReachablePrinterFirst) {
  for (const char* action : {"status", "drawer", "nonfiscal", "daily_report", "receipt", "print"}) {
    Printer printer{{fail(offline("unknown printer address"))}, {}};
    FiscalJournal journal;
    EXPECT_EQ(fiscal::run_job(printer.connect(), action_job(action), journal, std::chrono::seconds(1)).reply,
              json::parse(R"({"ok":false,"error":"printer_offline","detail":"unknown printer address"})"))
        << action;
  }
}

// A printer whose serial port cannot be opened: any job that reaches for the link fails there.
config::FiscalConfig unreachable(std::string protocol) {
  return {std::move(protocol), "P", config::FiscalSerial{"/nonexistent/ttyFISCAL", 9600}};
}

TEST(RunFiscalJob, OnlyTheExactProtocolTextIsKnownAndNoLinkOpensForAnother) {
  for (const char* protocol : {"posnet", "elzab_stx", "novitus_xml"})
    EXPECT_TRUE(fiscal::known_protocol(protocol));
  for (const char* protocol :
       {"Posnet", "POSNET", "posnet ", "Elzab_stx", "elzab", "Novitus_XML", "novitus_xml ", ""}) {
    EXPECT_FALSE(fiscal::known_protocol(protocol)) << protocol;
    FiscalJournal journal;
    // Not "printer_offline": the port was never asked for.
    EXPECT_EQ(
        fiscal::run_fiscal_job(unreachable(protocol), action_job("status"), journal, std::chrono::seconds(5))
            .reply,
        json::parse(R"({"ok":false,"error":"unsupported_printer"})"))
        << protocol;
    EXPECT_EQ(journal, FiscalJournal{}) << protocol;
  }
}

TEST(RunFiscalJob, LinkFailureIsPrinterOfflineWithTheLinksText) {
  const auto link_error = fiscal::open_link(unreachable("posnet").link);
  ASSERT_FALSE(link_error);
  const json offline_reply{
      {"ok", false}, {"error", "printer_offline"}, {"detail", link_error.error().text()}};
  for (const char* protocol : {"posnet", "elzab_stx", "novitus_xml"}) {
    for (const char* action : {"status", "nonfiscal", "bogus"}) {
      FiscalJournal journal;
      EXPECT_EQ(
          fiscal::run_fiscal_job(unreachable(protocol), action_job(action), journal, std::chrono::seconds(5))
              .reply,
          offline_reply)
          << protocol << " " << action;
    }
  }
}

TEST(Replies, RateLettersNameEverySlot) {
  EXPECT_EQ(fiscal::rate_letters({"a", "b", "c", "d", "e", "f", "g"}),
            json::parse(R"({"A":"a","B":"b","C":"c","D":"d","E":"e","F":"f","G":"g"})"));
  EXPECT_EQ(fiscal::rate_letters({}).size(), 7u);
}

}  // namespace
