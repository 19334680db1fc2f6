// The two ways every fiscal driver waits beyond one reply: resending to a busy printer, and
// polling a counter until it grows or the job's deadline passes.

#include "bridge/fiscal/waits.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using fiscal::FiscalError;
using fiscal::FiscalResult;
using Kind = FiscalError::Kind;

fiscal::Waits no_pauses() {
  fiscal::Waits waits;
  waits.busy_pause = 0s;
  waits.busy_window = 0s;
  waits.poll_interval = 0s;
  return waits;
}

// Replies in turn, the last one for every later exchange; "busy" is a busy reply.
struct Printer {
  std::vector<FiscalResult<std::string>> replies;
  int exchanges = 0;

  FiscalResult<std::string> exchange() {
    const auto at = std::min<std::size_t>(static_cast<std::size_t>(exchanges++), replies.size() - 1);
    return replies[at];
  }
};

std::optional<FiscalError> busy(const std::string& reply) {
  if (reply != "busy") return std::nullopt;
  return FiscalError(Kind::PrinterBusy, "busy");
}

FiscalResult<std::string> resend(Printer& printer, std::chrono::nanoseconds reply_timeout = 1min) {
  return fiscal::resend_while_busy(
      no_pauses(), reply_timeout, [&] { return printer.exchange(); }, busy);
}

TEST(ResendWhileBusy, SendsAgainUntilTheReplyIsNotBusy) {
  Printer printer{{std::string("busy"), std::string("busy"), std::string("done")}};
  const auto reply = resend(printer);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, "done");
  EXPECT_EQ(printer.exchanges, 3);
}

TEST(ResendWhileBusy, AFailedExchangeEndsItAtOnce) {
  Printer printer{{std::string("busy"), fail(FiscalError(Kind::PrinterOffline, "no reply"))}};
  EXPECT_EQ(resend(printer).error(), FiscalError(Kind::PrinterOffline, "no reply"));
  EXPECT_EQ(printer.exchanges, 2);
}

TEST(ResendWhileBusy, APrinterBusyPastTheDeadlineGivesTheBusyError) {
  Printer printer{{std::string("busy")}};
  // However fast the machine, the deadline comes: the last busy reply decides.
  EXPECT_EQ(resend(printer, 1ms).error(), FiscalError(Kind::PrinterBusy, "busy"));
  EXPECT_GE(printer.exchanges, 1);
}

struct Counter {
  std::vector<FiscalResult<std::uint32_t>> values;
  int reads = 0;

  FiscalResult<std::uint32_t> read() {
    const auto at = std::min<std::size_t>(static_cast<std::size_t>(reads++), values.size() - 1);
    return values[at];
  }
};

FiscalError late() {
  return FiscalError(Kind::PrinterOffline, "late");
}

TEST(PollUntilGrown, GivesTheFirstValueAboveTheOneBefore) {
  Counter counter{{7u, 7u, 9u}};
  const auto grown = fiscal::poll_until_grown(
      no_pauses(), 1min, 7, [&] { return counter.read(); }, late);
  ASSERT_TRUE(grown) << grown.error().text();
  EXPECT_EQ(*grown, 9u);
  EXPECT_EQ(counter.reads, 3);
}

TEST(PollUntilGrown, AFailedReadEndsIt) {
  Counter counter{{7u, fail(FiscalError(Kind::ProtocolError, "report number"))}};
  EXPECT_EQ(fiscal::poll_until_grown(
                no_pauses(), 1min, 7, [&] { return counter.read(); }, late)
                .error(),
            FiscalError(Kind::ProtocolError, "report number"));
}

TEST(PollUntilGrown, ACounterThatNeverGrowsIsLateAfterAtLeastOneRead) {
  Counter counter{{7u}};
  EXPECT_EQ(fiscal::poll_until_grown(
                no_pauses(), 0s, 7, [&] { return counter.read(); }, late)
                .error(),
            late());
  EXPECT_GE(counter.reads, 1);
  EXPECT_EQ(fiscal::report_not_finished(),
            FiscalError(Kind::PrinterOffline, "daily report not finished in time"));
}

}  // namespace
