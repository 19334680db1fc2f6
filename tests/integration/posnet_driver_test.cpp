// The Posnet driver against the simulated printer over real links: a pseudo-terminal opened
// as a serial port, and a loopback TCP connection.

#include <limits>

#include <gtest/gtest.h>

#include "bridge/device/link.hpp"
#include "bridge/fiscal/posnet.hpp"
#include "sim/posnet_printer.hpp"
#include "support/fiscal_fixtures.hpp"

namespace {

using namespace std::chrono_literals;
using ErrorKind = fiscal::FiscalError::Kind;
using fiscal::FiscalError;
using sim::PosnetFields;
using Act = sim::FaultAction;
using test_support::receipt_line;
using test_support::value;

using test_support::Transport;

// Each call builds a fresh Job, so `print_receipt(*sale().receipt, sale())` takes its receipt from
// one temporary and the job from another. Both temporaries live until the end of the full
// expression, so the reference stays valid for the whole call.
fiscal::Job sale() {
  return test_support::discounted_sale();
}

// Runs every test below once per Transport parameter. The `printer` simulator and the `open_link`,
// `count` and `lost_link_text` helpers come from the PrinterOnLink base.
class PosnetOnLink : public test_support::PrinterOnLink<sim::PosnetPrinter> {
 protected:
  // A driver on a fresh link, as each fiscal job and each recheck makes one.
  posnet::PosnetDriver connect() {
    // Each call opens a new link to the same simulator, so a later `connect()` sees whatever state
    // an earlier session left behind, such as an open transaction.
    return posnet::PosnetDriver(open_link(), test_support::simulator_waits());
  }
};

TEST_P(PosnetOnLink, ReadsDeviceInformationOnce) {
  auto session = connect();
  const auto info = session.device_info();
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->device_name, "POSNET THERMAL HD ONLINE");
  EXPECT_EQ(info->firmware_version, "1.02");
  EXPECT_EQ(info->unique_no, "ABC12345678");
  EXPECT_EQ(info->rates, (std::array<std::string, 7>{"23,00", "8,00", "5,00", "0,00", "=", "?", "?"}));
  EXPECT_TRUE(info->online);
  // The request count is noted before a second `device_info()`. An unchanged count afterwards
  // shows the session answers from what it already read instead of asking the printer again.
  const auto sent = printer.requests().size();
  ASSERT_TRUE(session.device_info());
  EXPECT_EQ(printer.requests().size(), sent);
  EXPECT_EQ(value(session.printer_state()), 0u);
  EXPECT_EQ(value(session.transaction_open()), false);
  EXPECT_EQ(value(session.receipt_number()), 100u);
  // `report_counter` takes its wait from the session's own configured waits.
  EXPECT_EQ(value(session.report_counter(session.waits.timeout)), 10u);
}

TEST_P(PosnetOnLink, PrintsReceiptWithPaymentsAndChange) {
  auto session = connect();
  const auto printed = session.print_receipt(*sale().receipt, sale());
  ASSERT_TRUE(printed) << printed.error().text();
  EXPECT_EQ(printed->receipt_number, 101u);
  EXPECT_EQ(printed->unique_no, "ABC12345678");
  EXPECT_FALSE(printed->qr);
  EXPECT_FALSE(printed->buyer_nip);

  // Device information is read first (sid, scomm, vatget), then the pre-flight checks end in scnt,
  // which reads the counter (100) before trinit. There is one trline per receipt line and three
  // trpayment, two payments plus the change entry. A last scnt follows trend.
  EXPECT_EQ(printer.commands(),
            (std::vector<std::string>{"sid", "scomm", "vatget", "!sprn", "scomm", "scnt", "trinit", "trline",
                                      "trline", "trpayment", "trpayment", "trpayment", "trend", "scnt"}));
  const auto state = printer.state();
  ASSERT_EQ(state.receipts.size(), 1u);
  const auto& receipt = state.receipts[0];
  EXPECT_EQ(receipt.lines[0],
            (PosnetFields{{"na", "Mleko 2%"}, {"vt", "0"}, {"pr", "500"}, {"il", "1"}, {"wa", "500"}}));
  EXPECT_EQ(receipt.lines[1], (PosnetFields{{"na", "Bu\xB3ka"},
                                            {"vt", "1"},
                                            {"pr", "200"},
                                            {"il", "1,5"},
                                            {"wa", "400"},
                                            {"rw", "100"},
                                            {"rn", "RABAT"}}));
  // The paid amounts sum to 500 + 500 = 1000 against a total of 800, so the third entry, marked
  // with `re`, carries the 1000 − 800 = 200 change.
  EXPECT_EQ(receipt.payments, (std::vector<PosnetFields>{{{"ty", "0"}, {"wa", "500"}},
                                                         {{"ty", "2"}, {"wa", "500"}},
                                                         {{"ty", "0"}, {"wa", "200"}, {"re", "1"}}}));
  // `to` is the receipt total, `fp` is the sum paid (1000), and `re` repeats the 200 change.
  EXPECT_EQ(receipt.closing, (PosnetFields{{"to", "800"}, {"fp", "1000"}, {"re", "200"}}));
  // Index 12 is trend when counted through the command list above (sid = 0 … trline = 7, 8,
  // trpayment = 9–11). Its token is what a later recheck would look up.
  const auto trend = printer.requests()[12];
  // After closing, progress holds a ClosingMark pairing the trend token with the counter read
  // before printing (100).
  EXPECT_EQ(session.progress(), (fiscal::ReceiptProgress{fiscal::ClosingMark{*trend.token, 100}, true}));
}

TEST_P(PosnetOnLink, CancelsAnOpenTransactionFirst) {
  // A transaction left open on the printer must be cancelled before the new one starts. The test
  // expects one cancel and still one printed receipt.
  printer.modify([](auto& s) { s.transaction_open = true; });
  auto session = connect();
  ASSERT_TRUE(session.print_receipt(*sale().receipt, sale()));
  EXPECT_EQ(printer.state().cancelled, 1u);
  EXPECT_EQ(printer.state().receipts.size(), 1u);
}

// Pairs a simulated mechanism state number with the error the driver must report for it.
struct StateCase {
  std::uint32_t mechanism;
  FiscalError error;
};

TEST_P(PosnetOnLink, RefusesToOpenOnAMechanismFault) {
  const std::vector<StateCase> cases{{4, {ErrorKind::PaperOut, ""}},
                                     {5, {ErrorKind::PaperOut, ""}},
                                     {2, {ErrorKind::PrinterError, "cover open or lever up (state 2)"}},
                                     {10, {ErrorKind::PrinterError, "cover open or lever up (state 10)"}},
                                     {7, {ErrorKind::PrinterError, "printing mechanism (state 7)"}}};
  // Each case gets its own session, so the mechanism state is read afresh. The loop keeps going
  // after a failure and reports the failing state.
  for (const auto& c : cases) {
    printer.modify([&](auto& s) { s.mechanism = c.mechanism; });
    auto session = connect();
    EXPECT_EQ(session.print_receipt(*sale().receipt, sale()).error(), c.error) << c.mechanism;
  }
  // No trinit across all five cases means the mechanism check runs before any transaction is
  // opened.
  EXPECT_EQ(count("trinit"), 0u);
}

TEST_P(PosnetOnLink, RefusesReceiptsThatDoNotAddUpBeforeSendingThem) {
  // The cases reach the edges of int64 so that sums and change that overflow are rejected instead
  // of compared after wrapping.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::vector<fiscal::Job> jobs(5, sale());
  // Lines still sum to 800, so a total of 799 differs by one.
  jobs[0].receipt->total = 799;
  jobs[1].receipt->lines.clear();
  jobs[1].receipt->total = 0;
  jobs[2].receipt->lines = {receipt_line("a", "1", kMax, kMax, 0, "A"), receipt_line("b", "1", 1, 1, 0, "A")};
  // With a wrapped sum equal to this total, a plain comparison would pass. The driver must detect
  // the overflow itself.
  jobs[2].receipt->total = std::numeric_limits<std::int64_t>::min();  // what the sum wraps to
  // The two cash amounts overflow when summed.
  jobs[3].receipt->payments = {{"cash", kMax}, {"cash", 1}};
  jobs[4].receipt->payments = {{"cash", kMax}};  // the change on top overflows
  // One session serves all five jobs; device information is read once and then reused.
  auto session = connect();
  for (const auto& job : jobs) {
    EXPECT_EQ(session.print_receipt(*job.receipt, job).error(),
              (FiscalError{ErrorKind::TotalsMismatch, "receipt lines"}));
  }
  // Only the device-information requests reach the printer, so every mismatch is caught before
  // anything is sent for the receipt.
  EXPECT_EQ(printer.commands(), (std::vector<std::string>{"sid", "scomm", "vatget"}));
}

TEST_P(PosnetOnLink, RefusesBadLinesAndAmountsBeforeOpening) {
  // Each case starts from the valid sale and breaks one thing, paired with the exact error kind
  // and text expected.
  std::vector<std::pair<fiscal::Job, FiscalError>> cases(4, {sale(), {}});
  cases[0].first.receipt->lines[1].letter = "H";
  cases[0].second = {ErrorKind::VatMismatch, "letter H"};
  cases[1].first.receipt->lines[1].quantity = "1,5";
  cases[1].second = {ErrorKind::TotalsMismatch, "quantity 1,5"};
  cases[2].first.receipt->payments = {{"card", -100}, {"cash", 1000}};
  cases[2].second = {ErrorKind::TotalsMismatch, "amount -100"};
  // The second line's 900 discount against a zero amount drives the receipt total to 100 − 900 =
  // −800. The error names that amount.
  cases[3].first.receipt->lines = {receipt_line("a", "1", 100, 100, 0, "A"),
                                   receipt_line("b", "1", 0, 0, 900, "A")};
  cases[3].first.receipt->total = -800;
  cases[3].second = {ErrorKind::TotalsMismatch, "amount -800"};
  auto session = connect();
  for (const auto& [job, error] : cases) EXPECT_EQ(session.print_receipt(*job.receipt, job).error(), error);
  EXPECT_EQ(count("trinit"), 0u);
}

TEST_P(PosnetOnLink, CancelsWhenThePrinterRefusesAnItem) {
  // The fault refuses the second trline once with printer code 2701, after the transaction has
  // been opened.
  printer.add_fault({"trline", 2, 1, Act::Refuse, "2701"});
  auto session = connect();
  EXPECT_EQ(session.print_receipt(*sale().receipt, sale()).error(),
            (FiscalError{ErrorKind::VatMismatch, "printer error 2701"}));
  EXPECT_EQ(printer.commands().back(), "prncancel");
  EXPECT_EQ(printer.state().cancelled, 1u);
  // No closing was sent, so the mark stays the counter read before printing.
  EXPECT_EQ(session.progress().mark, fiscal::ReceiptMark(fiscal::CounterMark{100}));
}

TEST_P(PosnetOnLink, OpeningRefusedIsNotCancelled) {
  // A refused trinit leaves nothing open, so no prncancel should follow. Printer code 2010 maps to
  // DailyReportRequired.
  printer.add_fault({"trinit", 1, 1, Act::Refuse, "2010"});
  auto session = connect();
  EXPECT_EQ(session.print_receipt(*sale().receipt, sale()).error().kind(), ErrorKind::DailyReportRequired);
  EXPECT_EQ(count("prncancel"), 0u);
}

TEST_P(PosnetOnLink, LinkLostAtAnItemIsSettledAsNotPrinted) {
  // The link is cut before the second trline reaches the printer, leaving the printer's
  // transaction open.
  printer.add_fault({"trline", 2, 1, Act::DropBefore});
  {
    auto session = connect();
    EXPECT_EQ(session.print_receipt(*sale().receipt, sale()).error(),
              (FiscalError{ErrorKind::PrinterOffline, lost_link_text()}));
    EXPECT_EQ(session.progress().mark, fiscal::ReceiptMark(fiscal::CounterMark{100}));
    // No cancel is attempted over a lost link; that is left to the recheck.
    EXPECT_EQ(count("prncancel"), 0u);
  }
  EXPECT_TRUE(printer.state().transaction_open);
  auto recheck = connect();
  // Holding only a CounterMark, the recheck has no token to query with rpt. With the counter
  // unmoved it settles on not printed and cancels the transaction left open.
  const auto checked = recheck.check_last_receipt(fiscal::CounterMark{100}, std::nullopt);
  ASSERT_TRUE(checked) << checked.error().text();
  EXPECT_FALSE(*checked);
  EXPECT_EQ(count("rpt"), 0u);
  EXPECT_FALSE(printer.state().transaction_open);
  EXPECT_EQ(printer.state().cancelled, 1u);
}

TEST_P(PosnetOnLink, PaperRunningOutWithTheLinkIsPaperOut) {
  // Paper runs out and the link drops at the same trline, so the result depends on whether the
  // transport lets the driver ask afterwards.
  printer.add_fault({"trline", 1, 1, Act::PaperOut});
  printer.add_fault({"trline", 1, 1, Act::DropBefore});
  auto session = connect();
  const auto error = session.print_receipt(*sale().receipt, sale()).error();
  // A serial line stays up and the state request tells; a closed connection tells nothing.
  if (GetParam() == Transport::Pty) {
    EXPECT_EQ(error.kind(), ErrorKind::PaperOut);
  } else {
    EXPECT_EQ(error, (FiscalError{ErrorKind::PrinterOffline, "printer closed the connection"}));
  }
}

TEST_P(PosnetOnLink, ReceiptClosedBeforeTheLinkWasLostIsFound) {
  // trend is carried out and only then is the link dropped, so the receipt exists but its reply is
  // lost.
  printer.add_fault({"trend", 1, 1, Act::DropAfter});
  std::optional<fiscal::ReceiptMark> noted;
  {
    auto session = connect();
    EXPECT_EQ(session.print_receipt(*sale().receipt, sale()).error(),
              (FiscalError{ErrorKind::PrinterOffline, lost_link_text()}));
    noted = session.progress().mark;
  }
  ASSERT_TRUE(noted && std::holds_alternative<fiscal::ClosingMark>(*noted));
  const auto mark = std::get<fiscal::ClosingMark>(*noted);
  EXPECT_EQ(mark.number, 100u);
  // Another receipt printed meanwhile moves the counter on; "rpt" still names ours.
  printer.modify([](auto& s) { s.receipt_counter = 105; });
  auto recheck = connect();
  const auto checked = recheck.check_last_receipt(mark, std::nullopt);
  ASSERT_TRUE(checked) << checked.error().text();
  ASSERT_TRUE(*checked);
  EXPECT_EQ((*checked)->receipt_number, 105u);
  EXPECT_EQ((*checked)->unique_no, "ABC12345678");
  const auto requests = printer.requests();
  // The most recent rpt is searched from the end of the request log; its token must be the one
  // saved in the mark.
  const auto rpt =
      std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.command == "rpt"; });
  ASSERT_NE(rpt, requests.rend());
  EXPECT_EQ(rpt->token, mark.token);
}

TEST_P(PosnetOnLink, ReceiptNeverClosedIsSettledAsNotPrinted) {
  // The link drops before trend is delivered, so the receipt is never closed.
  printer.add_fault({"trend", 1, 1, Act::DropBefore});
  std::optional<fiscal::ReceiptMark> mark;
  {
    auto session = connect();
    EXPECT_FALSE(session.print_receipt(*sale().receipt, sale()));
    mark = session.progress().mark;
  }
  ASSERT_TRUE(mark);
  auto recheck = connect();
  const auto checked = recheck.check_last_receipt(*mark, std::nullopt);
  ASSERT_TRUE(checked) << checked.error().text();
  EXPECT_FALSE(*checked);
  // The recheck finds the transaction still open and cancels it; no receipt was stored.
  EXPECT_EQ(printer.commands().back(), "prncancel");
  EXPECT_TRUE(printer.state().receipts.empty());
}

TEST_P(PosnetOnLink, RefusedClosingIsCancelledAndCheckedAsNotPrinted) {
  printer.add_fault({"trend", 1, 1, Act::Refuse, "2802"});
  auto session = connect();
  EXPECT_EQ(session.print_receipt(*sale().receipt, sale()).error(),
            (FiscalError{ErrorKind::TotalsMismatch, "printer error 2802"}));
  EXPECT_EQ(printer.commands().back(), "prncancel");
  // "rpt" repeats the refusal: not proven closed, the counter has not moved, nothing is open.
  const auto checked = session.check_last_receipt(*session.progress().mark, std::nullopt);
  ASSERT_TRUE(checked) << checked.error().text();
  EXPECT_FALSE(*checked);
  // After the rpt refusal the driver ends by querying with strns before concluding not printed.
  EXPECT_EQ(printer.commands().back(), "strns");
}

TEST_P(PosnetOnLink, MovedCounterWithoutClosingIsUncertain) {
  // With the counter at 101 against a CounterMark of 100, something was printed, but nothing ties
  // it to our receipt.
  printer.modify([](auto& s) { s.receipt_counter = 101; });
  auto session = connect();
  const auto checked = session.check_last_receipt(fiscal::CounterMark{100}, std::nullopt);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind(), ErrorKind::ParagonUncertain);
  EXPECT_NE(checked.error().text().find("101"), std::string::npos) << checked.error().text();
  EXPECT_NE(checked.error().text().find("100"), std::string::npos) << checked.error().text();
  // The uncertain verdict is reached without a strns query.
  EXPECT_EQ(count("strns"), 0u);
}

TEST_P(PosnetOnLink, MovedCounterAfterClosingIsPrinted) {
  printer.modify([](auto& s) { s.receipt_counter = 101; });
  auto session = connect();
  // The mark says a closing was sent at counter 100. The counter has since moved to 101, so the
  // receipt is taken as printed with that number.
  const auto checked = session.check_last_receipt(fiscal::ClosingMark{4321, 100}, std::nullopt);
  ASSERT_TRUE(checked) << checked.error().text();
  ASSERT_TRUE(*checked);
  EXPECT_EQ((*checked)->receipt_number, 101u);
}

TEST_P(PosnetOnLink, BusyNoiseAndStaleRepliesAreRiddenOut) {
  // trinit is answered busy three times before it succeeds, hence four trinit requests in all. A
  // count of 0 keeps a fault active with no limit, as the endless-busy test relies on.
  printer.add_fault({"trinit", 1, 3, Act::Busy});
  printer.add_fault({"trline", 1, 1, Act::Busy, "11"});
  printer.add_fault({"", 1, 0, Act::Noise});
  printer.add_fault({"", 1, 0, Act::StaleReply});
  auto session = connect();
  const auto printed = session.print_receipt(*sale().receipt, sale());
  ASSERT_TRUE(printed) << printed.error().text();
  EXPECT_EQ(printed->receipt_number, 101u);
  EXPECT_EQ(count("trinit"), 4u);
  // Noise and stale replies do not make the driver send damaged frames; the simulator counted
  // none.
  EXPECT_EQ(printer.state().bad_frames, 0u);
}

TEST_P(PosnetOnLink, EndlessBusyEndsInPrinterBusy) {
  // Busy without end: the driver retries more than once, then gives up with PrinterBusy and the
  // frame error code.
  printer.add_fault({"opendrwr", 1, 0, Act::Busy});
  auto session = connect();
  EXPECT_EQ(session.open_drawer().error(), (FiscalError{ErrorKind::PrinterBusy, "frame error 14"}));
  EXPECT_GT(count("opendrwr"), 1u);
  EXPECT_EQ(printer.state().drawer_opened, 0u);
}

TEST_P(PosnetOnLink, SilenceIsNoReplyAndTheLinkStaysUsable) {
  // One silent reply becomes "no reply", and the next request on the same session succeeds.
  printer.add_fault({"opendrwr", 1, 1, Act::Silent});
  auto session = connect();
  EXPECT_EQ(session.open_drawer().error(), (FiscalError{ErrorKind::PrinterOffline, "no reply"}));
  ASSERT_TRUE(session.open_drawer());
  EXPECT_EQ(printer.state().drawer_opened, 1u);
}

TEST_P(PosnetOnLink, OpensTheDrawer) {
  auto session = connect();
  ASSERT_TRUE(session.open_drawer());
  EXPECT_EQ(printer.state().drawer_opened, 1u);
}

TEST_P(PosnetOnLink, DailyReportWaitsForTheCounter) {
  // With a delay of 3, the first three scnt polls after dailyrep still show the old counter. The
  // fourth shows 10 + 1 = 11.
  printer.modify([](auto& s) { s.report_delay = 3; });
  auto session = connect();
  const auto report = session.daily_report(10s);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(*report, 11u);
  EXPECT_EQ(printer.commands(), (std::vector<std::string>{"scomm", "rtcget", "scnt", "dailyrep", "scnt",
                                                          "scnt", "scnt", "scnt"}));
  // Request 3 is dailyrep; its `da` field is built from the clock read by rtcget.
  EXPECT_EQ(printer.requests()[3].field("da"), "2026-12-13");
}

TEST_P(PosnetOnLink, DailyReportRefusals) {
  // Each case uses a new session; the simulator state carries over, so each modify sets what the
  // next case needs.
  printer.modify([](auto& s) { s.transaction_open = true; });
  EXPECT_EQ(connect().daily_report(10s).error(), (FiscalError{ErrorKind::PrinterBusy, "receipt open"}));

  printer.modify([](auto& s) {
    s.transaction_open = false;
    // A clock in this shape cannot be read as a date, so the report is refused before sending.
    s.clock = "13.12.26";
  });
  EXPECT_EQ(connect().daily_report(10s).error(), (FiscalError{ErrorKind::ProtocolError, "printer date"}));

  printer.modify([](auto& s) {
    s.clock = "2026-12-13,10:15";
    s.report_delay = 1000000;
  });
  // A delay far beyond 20ms makes the counter wait run out.
  EXPECT_EQ(connect().daily_report(20ms).error(),
            (FiscalError{ErrorKind::PrinterOffline, "daily report not finished in time"}));
  // Only the third case reached dailyrep; the first two were refused before it.
  EXPECT_EQ(count("dailyrep"), 1u);
}

// The simulator's own wire format, against checksums worked out independently.
TEST(PosnetSimulator, SpeaksTheFramesByteForByte) {
  sim::PosnetPrinter printer;
  // `listen_tcp` returns the port the simulator now listens on.
  auto link = device::connect_tcp("127.0.0.1", printer.listen_tcp(), 5s);
  ASSERT_TRUE(link) << link.error().text();
  // Sends a raw frame and returns the reply as text, or the read error's text. This lets "no
  // reply" be compared like a frame.
  const auto exchange = [&](std::string_view request, std::chrono::milliseconds wait = 5s) {
    EXPECT_TRUE(
        link->write(std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size())));
    const auto reply = link->read_stx_frame(wait);
    return reply ? std::string(reply->begin(), reply->end()) : reply.error().text();
  };
  EXPECT_EQ(exchange("\x02sid\t@0007\t#7F37\x03"),
            "\x02sid\tnmPOSNET THERMAL HD ONLINE\tvr1.02\t@0007\t#B01D\x03");
  // The adjacent literals keep "\x02" from absorbing the following hex letters "E".
  EXPECT_EQ(exchange("\x02rpt\t@0042\t#9FD1\x03"),
            "\x02"
            "ERR\t?13\t@0042\t#1D26\x03");
  // A damaged request is not answered.
  EXPECT_EQ(exchange("\x02opendrwr\t#5837\x03", 300ms), "no reply");
  // Requests are handled in order: once this one is answered, the damaged one was counted.
  EXPECT_NE(exchange("\x02sid\t@0007\t#7F37\x03"), "no reply");
  // Exactly one damaged frame was counted, and it did not open the drawer.
  EXPECT_EQ(printer.state().bad_frames, 1u);
  EXPECT_EQ(printer.state().drawer_opened, 0u);
}

// Every PosnetOnLink test runs over both a pseudo-terminal and TCP, named by the transport.
INSTANTIATE_TEST_SUITE_P(Links, PosnetOnLink, testing::Values(Transport::Pty, Transport::Tcp),
                         [](const auto& info) { return test_support::transport_name(info.param); });

}  // namespace
