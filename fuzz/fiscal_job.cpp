#include "fiscal_job.hpp"

#include <chrono>
#include <utility>

#include "fuzz.hpp"
#include "reply_script.hpp"

namespace fuzz {
namespace {

using fiscal::FiscalError;

// Never waited for: the scripted printer answers at once or not at all.
constexpr fiscal::Duration kReplyTimeout = std::chrono::minutes(1);

fiscal::Line line(std::string name, std::string quantity, std::int64_t price, std::int64_t gross,
                  std::string letter) {
  return fiscal::Line{std::move(name), std::move(quantity), price, gross, 0, gross, std::move(letter)};
}

fiscal::Receipt receipt(std::uint8_t options) {
  fiscal::Receipt receipt;
  receipt.lines.push_back(line("Kawa \u0142agodna", "1", 1200, 1200, "A"));
  if (options & kDiscount) {
    receipt.lines.back().discount = 200;
    receipt.lines.back().total = 1000;
  }
  if (options & kTwoLines) receipt.lines.push_back(line("Herbata", "0.5", 800, 400, "B"));
  for (const auto& l : receipt.lines) receipt.total += l.total;
  const std::string form = options & kCard ? "card" : "cash";
  receipt.payments.push_back({form, receipt.total});
  if (options & kChange) {
    receipt.payments.back() = {"cash", receipt.total + 800};
    receipt.change = 800;
  }
  if (options & kBuyerNip) receipt.buyer_nip = "5260250274";
  return receipt;
}

fiscal::Job job(Action action, std::uint8_t options) {
  fiscal::Job job;
  job.rates = {{"A", "23,00"}, {"B", "8,00"}};
  if (!(options & kNoOrderId)) job.order_id = "A-17";
  if (options & kCashier) job.cashier = "Anna Nowak";
  job.checked = (options & kChecked) != 0;
  switch (action) {
    case Action::Status:
      job.action = fiscal::JobAction::Status;
      break;
    case Action::Drawer:
      job.action = fiscal::JobAction::Drawer;
      break;
    case Action::Nonfiscal:
      job.action = fiscal::JobAction::Nonfiscal;
      job.lines = {"Zam\u00f3wienie 17", "", "Dzi\u0119kujemy"};
      break;
    case Action::DailyReport:
      job.action = fiscal::JobAction::DailyReport;
      break;
    default:
      job.action = fiscal::JobAction::Receipt;
      job.receipt = receipt(options);
  }
  return job;
}

bool is_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool known_error(const reply::Reply& error) {
  if (!error.is_string()) return false;
  if (error == "bad_job" || error == "interrupted") return true;
  for (int kind = 0; kind <= static_cast<int>(FiscalError::Kind::ParagonUncertain); ++kind) {
    if (error == FiscalError(static_cast<FiscalError::Kind>(kind)).code()) return true;
  }
  return false;
}

void check_failure(const reply::Reply& reply) {
  require(known_error(reply.value("error", reply::Reply())), "a failure carries a known error code");
  const auto detail = reply.value("detail", std::string());
  // Drivers fail with values; the job routine turns anything thrown into this text.
  require(!detail.starts_with("internal error"), "no driver throws");
  require(reply.value("uncertain", true), "\"uncertain\" is only ever true");
}

void check_receipt(const JobChoice& choice, const reply::Reply& reply) {
  const auto& journal = choice.journal;
  if (reply.at("ok") == true) {
    const auto number = reply.value("receipt_number", std::string());
    require(is_digits(number), "a printed receipt has a number");
    require(journal.order_id == choice.job.order_id && journal.receipt_number &&
                std::to_string(*journal.receipt_number) == number,
            "the journal keeps the order and number of a printed receipt");
  } else if (reply.contains("uncertain")) {
    require(journal.order_id == choice.job.order_id && journal.mark.has_value(),
            "the journal keeps the mark of a receipt that may be printed");
  }
}

}  // namespace

JobChoice choose_job(std::string_view choice) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(choice[i]); };
  const auto action = static_cast<Action>((byte(0) & ~kNetworkLink) % 7);
  JobChoice chosen{job(action, byte(1)), {}, (byte(0) & kNetworkLink) != 0};
  const std::uint32_t number = byte(2);
  if (action == Action::ReceiptAfterCounterMark)
    chosen.journal = {chosen.job.order_id, std::nullopt, fiscal::CounterMark{number}};
  if (action == Action::ReceiptAfterClosingMark)
    chosen.journal = {chosen.job.order_id, std::nullopt, fiscal::ClosingMark{byte(3), number}};
  return chosen;
}

std::string choice_bytes(Action action, std::uint8_t options, std::uint8_t mark_number,
                         std::uint8_t mark_token) {
  return {static_cast<char>(action), static_cast<char>(options), static_cast<char>(mark_number),
          static_cast<char>(mark_token)};
}

fiscal::Waits instant_waits() {
  fiscal::Waits waits;
  waits.timeout = kReplyTimeout;
  waits.long_timeout = kReplyTimeout;
  waits.busy_pause = fiscal::Duration::zero();
  waits.busy_window = fiscal::Duration::zero();
  waits.poll_interval = fiscal::Duration::zero();
  waits.rates_pause = fiscal::Duration::zero();
  return waits;
}

reply::Outcome run_choice(JobChoice& choice, const fiscal::LinkOpener& open, BuilderFor builder) {
  return fiscal::run_job(fiscal::connector(open, builder(choice)), choice.job, choice.journal, kReplyTimeout);
}

void fuzz_job(std::string_view input, BuilderFor builder) {
  if (input.size() < kChoiceSize) return;
  JobChoice choice = choose_job(input.substr(0, kChoiceSize));
  const fiscal::FiscalJournal before = choice.journal;
  const reply::Outcome outcome = run_choice(choice, ReplyScript(input.substr(kChoiceSize)).opener(), builder);
  const reply::Reply& reply = outcome.reply;

  require(reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean(), "a reply says ok or not");
  require(reply["ok"] == !outcome.error, "the outcome fails where its reply does");
  if (outcome.error) require(reply["error"] == *outcome.error, "the outcome's code is the reply's");
  if (reply.at("ok") == false) check_failure(reply);
  if (choice.job.action == fiscal::JobAction::Receipt) {
    check_receipt(choice, reply);
  } else {
    require(choice.journal == before, "only a receipt changes the journal");
  }
}

}  // namespace fuzz
