#include "bridge/scale/reading.hpp"

#include <limits>
#include <string>

#include <boost/multiprecision/cpp_int.hpp>

#include "common/text.hpp"

namespace scale::protocol {

namespace {

using config::ScaleUnit;

bool is_separator(char c) {
  return c == '.' || c == ',';
}

// Exact arithmetic for the unit conversion: the lb and oz factors overflow 64 bits long
// before the numbers leave the range a text can carry.
using Wide = boost::multiprecision::int128_t;

// With this many decimals no i64 value reaches half a gram in any unit, and 10^decimals times
// the largest unit divisor still fits the wide type.
constexpr std::uint32_t kMaxSignificantDecimals = 26;

struct Ratio {
  std::int64_t numerator;
  std::int64_t denominator;
};

Ratio grams_per_unit(ScaleUnit unit) {
  switch (unit) {
    case ScaleUnit::Kg:
      return {1000, 1};
    case ScaleUnit::G:
      return {1, 1};
    case ScaleUnit::Lb:
      return {45359237, 100000};
    case ScaleUnit::Oz:
      return {28349523, 1000000};
  }
  return {1, 1};
}

}  // namespace

std::optional<Number> parse_number(std::string_view text) {
  std::string digits;
  std::uint32_t decimals = 0;
  bool separator = false;
  for (char c : text) {
    if (c == ' ') continue;
    if (is_separator(c)) {
      if (separator) return std::nullopt;
      separator = true;
    } else {
      digits += c;
      if (separator) ++decimals;
    }
  }
  const auto value = text::parse_digits(digits, 10, std::numeric_limits<std::int64_t>::max());
  if (!value) return std::nullopt;
  return Number{static_cast<std::int64_t>(*value), decimals};
}

bool has_separator(std::string_view text) {
  return text.find_first_of(".,") != std::string_view::npos;
}

std::optional<ScaleUnit> parse_unit(std::string_view text) {
  const std::string unit = text::to_upper_ascii(text::trim(text));
  if (unit == "KG") return ScaleUnit::Kg;
  if (unit == "G") return ScaleUnit::G;
  if (unit == "LB") return ScaleUnit::Lb;
  if (unit == "OZ") return ScaleUnit::Oz;
  return std::nullopt;
}

std::int64_t to_grams(ScaleUnit unit, std::int64_t value, std::uint32_t decimals) {
  if (decimals > kMaxSignificantDecimals) return 0;
  const Ratio ratio = grams_per_unit(unit);
  const Wide n = Wide(value) * ratio.numerator;
  const Wide m = boost::multiprecision::pow(Wide(10), decimals) * ratio.denominator;
  const Wide half = m / 2;
  const Wide grams = n >= 0 ? (n + half) / m : -((half - n) / m);
  // Only absurd texts (thousands of tonnes and more) get here; saturate rather than wrap.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (grams > kMax) return kMax;
  if (grams < kMin) return kMin;
  return static_cast<std::int64_t>(grams);
}

ScaleReading without_grams(ScaleStatus status, bool net) {
  return {std::nullopt, net, status};
}

}  // namespace scale::protocol
