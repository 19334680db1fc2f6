#include "bridge/fiscal/vat_rates.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "bridge/fiscal/amounts.hpp"
#include "common/text.hpp"

namespace fiscal {
namespace {

FiscalError vat_mismatch(std::string text) {
  return FiscalError(FiscalError::Kind::VatMismatch, std::move(text));
}

}  // namespace

Result<void, FiscalError> check_vat_rates(const RateTexts& printer_rates, const std::vector<Line>& lines,
                                          const std::map<std::string, std::string>& job_rates) {
  for (const Line& line : lines) {
    const std::string& letter = line.letter;
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'G')
      return fail(vat_mismatch("letter " + letter));
    const auto job_rate = job_rates.find(letter);
    if (job_rate == job_rates.end())
      return fail(vat_mismatch("letter " + letter + " is not set up in Rorirevi"));
    const std::string& printer_rate = printer_rates[static_cast<std::size_t>(letter[0] - 'A')];
    if (printer_rate.empty() || printer_rate == "?" ||
        normalize_rate(printer_rate) != normalize_rate(job_rate->second)) {
      return fail(
          vat_mismatch("letter " + letter + ": printer " + printer_rate + ", Rorirevi " + job_rate->second));
    }
  }
  return {};
}

std::string normalize_rate(std::string_view text) {
  std::string_view rate = text::trim(text);
  while (rate.ends_with('%')) rate.remove_suffix(1);
  rate = text::trim(rate);
  std::string comma(rate);
  std::replace(comma.begin(), comma.end(), '.', ',');
  const auto value = parse_amount(comma);
  if (!value) return std::string(rate);
  return decimal_text(*value, ',');
}

}  // namespace fiscal
