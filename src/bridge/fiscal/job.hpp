#pragma once
// The fiscal job as the point-of-sale page sends it. Money is whole grosze; quantities are
// decimal text with "." as separator.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/enum_texts.hpp"
#include "common/strict_json/records.hpp"

namespace fiscal {

struct Line {
  std::string name;
  std::string quantity;
  std::int64_t unit_price = 0;
  std::int64_t gross = 0;
  std::int64_t discount = 0;
  std::int64_t total = 0;
  std::string letter;  // VAT letter "A" to "G"
  bool operator==(const Line&) const = default;
};

struct Payment {
  std::string form;  // "cash", "card", "voucher", "transfer", "mobile"; others count as "other"
  std::int64_t amount = 0;
  bool operator==(const Payment&) const = default;
};

struct Receipt {
  std::vector<Line> lines;
  std::int64_t total = 0;
  std::vector<Payment> payments;
  std::int64_t change = 0;
  std::optional<std::string> buyer_nip;
  bool operator==(const Receipt&) const = default;
};

// What a fiscal job asks the printer for.
enum class JobAction { Status, Drawer, Nonfiscal, DailyReport, Receipt };

// "status", "drawer", "nonfiscal", "daily_report", "receipt".
std::span<const std::string_view> texts_of(JobAction);

struct Job {
  // Any other text is read too: the job is refused only once the printer has been reached, and
  // the journal names it as sent.
  enums::Choice<JobAction> action;
  std::optional<std::string> order_id;
  std::optional<Receipt> receipt;
  std::map<std::string, std::string> rates;  // the page's VAT rate text per letter
  std::optional<std::string> cashier;
  std::vector<std::string> lines;  // text of a non-fiscal printout
  bool checked = false;
  bool operator==(const Job&) const = default;
};

// Reading from JSON (common/strict_json/records.hpp). Each record is an object (keys matched exactly,
// unknown keys ignored) or an array of its fields in declaration order, where trailing fields
// with a default may be left out. The job is a member of a message parsed as a whole, so a key
// given twice counts once, with its last value. Money must be an integer within i64; null
// stands only for an absent optional field. Pages get "bad_job" for a job that does not read.
strict_json::RecordForm form_of(const Line&);
strict_json::RecordForm form_of(const Payment&);
strict_json::RecordForm form_of(const Receipt&);
strict_json::RecordForm form_of(const Job&);
void read_members(strict_json::RecordReader& r, Line& out);
void read_members(strict_json::RecordReader& r, Payment& out);
void read_members(strict_json::RecordReader& r, Receipt& out);
void read_members(strict_json::RecordReader& r, Job& out);

}  // namespace fiscal
