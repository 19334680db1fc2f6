#include "bridge/fiscal/job.hpp"

#include <array>

namespace fiscal {
namespace {

constexpr strict_json::RecordForm kFiscalRecord{.by_position = true, .last_repeat_wins = true};

}  // namespace

std::span<const std::string_view> texts_of(JobAction) {
  static constexpr auto kActions =
      std::to_array<std::string_view>({"status", "drawer", "nonfiscal", "daily_report", "receipt"});
  static_assert(kActions.size() == static_cast<std::size_t>(JobAction::Receipt) + 1);
  return kActions;
}

strict_json::RecordForm form_of(const Line&) {
  return kFiscalRecord;
}
strict_json::RecordForm form_of(const Payment&) {
  return kFiscalRecord;
}
strict_json::RecordForm form_of(const Receipt&) {
  return kFiscalRecord;
}
strict_json::RecordForm form_of(const Job&) {
  return kFiscalRecord;
}

// The members in declaration order: the array form gives them by position.

void read_members(strict_json::RecordReader& r, Line& out) {
  r.required("name", out.name);
  r.required("quantity", out.quantity);
  r.required("unit_price", out.unit_price);
  r.required("gross", out.gross);
  r.optional("discount", out.discount);
  r.required("total", out.total);
  r.required("letter", out.letter);
}

void read_members(strict_json::RecordReader& r, Payment& out) {
  r.required("form", out.form);
  r.required("amount", out.amount);
}

void read_members(strict_json::RecordReader& r, Receipt& out) {
  r.required("lines", out.lines);
  r.required("total", out.total);
  r.required("payments", out.payments);
  r.optional("change", out.change);
  r.optional("buyer_nip", out.buyer_nip);
}

void read_members(strict_json::RecordReader& r, Job& out) {
  r.required("action", out.action);
  r.optional("order_id", out.order_id);
  r.optional("receipt", out.receipt);
  r.optional("rates", out.rates);
  r.optional("cashier", out.cashier);
  r.optional("lines", out.lines);
  r.optional("checked", out.checked);
}

}  // namespace fiscal
