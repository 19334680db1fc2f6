#include "bridge/fiscal/amounts.hpp"

#include <limits>

#include "common/text.hpp"

namespace fiscal {

std::string decimal_text(std::int64_t hundredths, char separator) {
  // Through unsigned, so that the most negative i64 has a magnitude too.
  const std::uint64_t magnitude =
      hundredths < 0 ? 0 - static_cast<std::uint64_t>(hundredths) : static_cast<std::uint64_t>(hundredths);
  const auto cents = static_cast<char>('0' + magnitude % 100 / 10);
  const auto last = static_cast<char>('0' + magnitude % 10);
  return (hundredths < 0 ? "-" : "") + std::to_string(magnitude / 100) + separator + cents + last;
}

std::optional<std::int64_t> parse_amount(std::string_view text) {
  const std::string_view amount = text::trim(text);
  const std::size_t comma = amount.find(',');
  const std::string_view units = amount.substr(0, comma);
  const std::string_view fraction = comma == std::string_view::npos ? "" : amount.substr(comma + 1);
  if (fraction.size() >= 3 || !text::all_ascii_digits(fraction)) return std::nullopt;
  const auto whole = text::parse_digits(units, 10, std::numeric_limits<std::int64_t>::max());
  if (!whole) return std::nullopt;
  auto value = static_cast<std::int64_t>(*whole);
  std::int64_t hundredths = 0;
  for (std::size_t i = 0; i < 2; ++i)
    hundredths = hundredths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  if (__builtin_mul_overflow(value, 100, &value) || __builtin_add_overflow(value, hundredths, &value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> decimal_comma(std::string_view text) {
  return quantity_with(text, ',', 5);
}

std::optional<std::string> quantity_with(std::string_view text, char separator, std::size_t max_fraction) {
  const std::string_view quantity = text::trim(text);
  const std::size_t dot = quantity.find('.');
  const std::string_view whole = quantity.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : quantity.substr(dot + 1);
  while (fraction.ends_with('0')) fraction.remove_suffix(1);
  if (whole.empty() || !text::all_ascii_digits(whole) || !text::all_ascii_digits(fraction) ||
      fraction.size() > max_fraction)
    return std::nullopt;
  if (fraction.empty()) return std::string(whole);
  return std::string(whole) + separator + std::string(fraction);
}

}  // namespace fiscal
