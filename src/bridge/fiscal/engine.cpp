#include "bridge/fiscal/engine.hpp"

#include <exception>
#include <utility>

namespace fiscal {
namespace {

using reply::Outcome;
using reply::Reply;
using Kind = FiscalError::Kind;

// Drivers fail with values. Anything thrown from one is a fault of ours, and during a
// receipt it must still reach the branch that keeps the receipt's fate known, so it becomes
// an ordinary printer error.
template <class F>
auto guarded(F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& error) {
    return fail(FiscalError(Kind::PrinterError, std::string("internal error: ") + error.what()));
  } catch (...) {
    return fail(FiscalError(Kind::PrinterError, "internal error"));
  }
}

Outcome failed(const FiscalError& error) {
  return {fiscal_error_reply(error), std::string(error.code())};
}

// The printer may or may not have printed: the page must ask again with the same order.
Outcome uncertain(const FiscalError& error) {
  Outcome outcome = reply::failed(error.code(), error.text());
  outcome.reply["uncertain"] = true;
  return outcome;
}

Outcome repeated(std::uint32_t receipt_number) {
  return reply::succeeded(
      {{"ok", true}, {"receipt_number", std::to_string(receipt_number)}, {"repeated", true}});
}

Outcome printed(const PrintedReceipt& receipt) {
  return reply::succeeded(receipt_reply(receipt));
}

Outcome done(const FiscalResult<void>& result) {
  if (!result) return failed(result.error());
  return reply::succeeded({{"ok", true}});
}

// Every protocol's check after a broken print, on the second driver of the job; that driver,
// and with it its link, is gone when this returns.
FiscalResult<std::optional<PrintedReceipt>> recheck(const ReceiptMark& mark, const Job& job,
                                                    DriverPtr driver) {
  return guarded([&] { return driver->check_last_receipt(mark, job.order_id); });
}

// A failure after the printer accepted the closing request: the receipt may be out, so no
// error may tell the page it was not printed.
FiscalError after_closing(const FiscalError& error) {
  std::string text = "closing accepted, then " + std::string(error.code());
  if (!error.text().empty()) text += " " + error.text();
  return FiscalError(Kind::ParagonUncertain, std::move(text));
}

// The link broke while the receipt may have been open: ask the printer over a new link
// (a serial port opens only once, so the old driver goes first). This never prints.
Outcome settle_lost_link(DriverPtr driver, const Connect& connect, const Job& job, FiscalJournal& journal,
                         const FiscalError& lost) {
  const ReceiptProgress progress = driver->progress();
  driver.reset();
  auto second = guarded(connect);
  if (!second) return uncertain(second.error());
  const auto checked = recheck(*progress.mark, job, std::move(*second));
  if (!checked) return uncertain(checked.error());
  if (*checked) {
    journal = FiscalJournal{job.order_id, (*checked)->receipt_number, progress.mark};
    return printed(**checked);
  }
  // A printer that took the closing request yet shows no receipt contradicts itself.
  if (progress.closing_accepted)
    return uncertain(FiscalError(Kind::ParagonUncertain, "closing accepted, yet no receipt found"));
  return reply::failed(reply::Code::Interrupted, lost.text());
}

// Prints with a fresh journal entry for the order. A failure after the driver's mark leaves
// the mark behind, so that the same order sent again asks the printer before printing.
Outcome print_receipt(DriverPtr driver, const Connect& connect, const Job& job, FiscalJournal& journal) {
  journal = FiscalJournal{job.order_id, std::nullopt, std::nullopt};
  const auto receipt = guarded([&] { return driver->print_receipt(*job.receipt, job); });
  if (receipt) {
    journal = FiscalJournal{job.order_id, receipt->receipt_number, std::nullopt};
    return printed(*receipt);
  }
  const FiscalError& error = receipt.error();
  const ReceiptProgress progress = driver->progress();
  if (!progress.mark) return failed(error);
  journal = FiscalJournal{job.order_id, std::nullopt, progress.mark};
  if (error.kind() == Kind::PrinterOffline)
    return settle_lost_link(std::move(driver), connect, job, journal, error);
  if (progress.closing_accepted) return uncertain(after_closing(error));
  if (error.kind() == Kind::PaperOut || error.kind() == Kind::ReceiptCancelled) return failed(error);
  return uncertain(error);
}

Outcome receipt_action(DriverPtr driver, const Connect& connect, const Job& job, FiscalJournal& journal) {
  if (!job.receipt) return reply::failed(reply::Code::BadJob);
  const bool same_order = job.order_id && journal.order_id && *job.order_id == *journal.order_id;
  if (same_order && journal.receipt_number) return repeated(*journal.receipt_number);
  if (same_order && journal.mark) {
    const auto checked = guarded([&] { return driver->check_last_receipt(*journal.mark, job.order_id); });
    if (checked && *checked) {
      journal = FiscalJournal{journal.order_id, (*checked)->receipt_number, journal.mark};
      return printed(**checked);
    }
    // The page may vouch that the order never came out of the printer when the printer
    // itself cannot tell.
    const bool vouched = !checked && checked.error().kind() == Kind::ParagonUncertain && job.checked;
    if (!checked && !vouched) return uncertain(checked.error());
  }
  return print_receipt(std::move(driver), connect, job, journal);
}

Outcome status_action(Driver& driver) {
  const auto info = guarded([&] { return driver.device_info(); });
  const auto status = guarded([&] { return driver.status(); });
  if (!info) return failed(info.error());
  if (!status) return failed(status.error());
  return reply::succeeded(status_reply(*info, *status));
}

Outcome daily_report_action(Driver& driver, Duration timeout) {
  const auto report = guarded([&] { return driver.daily_report(timeout); });
  if (!report) return failed(report.error());
  return reply::succeeded({{"ok", true}, {"report_number", std::to_string(*report)}});
}

Outcome run_action(DriverPtr driver, const Connect& connect, const Job& job, FiscalJournal& journal,
                   Duration timeout) {
  const auto action = job.action.value();
  if (!action) return reply::failed(reply::Code::BadJob);
  switch (*action) {
    case JobAction::Status:
      return status_action(*driver);
    case JobAction::Drawer:
      return done(guarded([&] { return driver->open_drawer(); }));
    case JobAction::Nonfiscal:
      return done(guarded([&] { return driver->print_nonfiscal(job.lines); }));
    case JobAction::DailyReport:
      return daily_report_action(*driver, timeout);
    case JobAction::Receipt:
      return receipt_action(std::move(driver), connect, job, journal);
  }
  return reply::failed(reply::Code::BadJob);
}

}  // namespace

reply::Outcome run_job(const Connect& connect, const Job& job, FiscalJournal& journal, Duration timeout) {
  // The printer must be reachable before the action is even looked at.
  auto driver = guarded(connect);
  if (!driver) return failed(driver.error());
  return run_action(std::move(*driver), connect, job, journal, timeout);
}

reply::Reply rate_letters(const RateTexts& rates) {
  Reply letters = Reply::object();
  for (std::size_t i = 0; i < rates.size(); ++i)
    letters[std::string(1, static_cast<char>('A' + i))] = rates[i];
  return letters;
}

reply::Reply status_reply(const PrinterInfo& info, const PrinterStatus& status) {
  return {{"ok", true},
          {"model", info.device_name},
          {"firmware", info.firmware_version},
          {"unique_no", info.unique_no},
          {"online", info.online},
          {"rates", rate_letters(info.rates)},
          {"receipt_open", status.receipt_open},
          {"daily_report_due", status.daily_report_due},
          {"paper_out", status.paper_out}};
}

reply::Reply receipt_reply(const PrintedReceipt& receipt) {
  return {{"ok", true},
          {"receipt_number", std::to_string(receipt.receipt_number)},
          {"unique_no", receipt.unique_no},
          {"qr", receipt.qr ? Reply(*receipt.qr) : Reply(nullptr)},
          {"buyer_nip", receipt.buyer_nip}};
}

}  // namespace fiscal
