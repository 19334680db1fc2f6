#include "bridge/scale/cas.hpp"

#include <algorithm>
#include <string_view>

#include "common/text.hpp"

namespace scale::protocol {

namespace {

using config::ScaleUnit;

std::string_view as_text(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool valid_utf8(Bytes bytes) {
  return text::is_valid_utf8(as_text(bytes));
}

}  // namespace

std::optional<ScaleReading> parse_cas(Bytes frame) {
  const auto stx = std::find(frame.begin(), frame.end(), device::kStx);
  const Bytes f(stx, frame.end());
  if (f.size() < 11) return std::nullopt;
  const char status = static_cast<char>(f[1]);
  const char sign = static_cast<char>(f[2]);
  const Bytes weight = f.subspan(3, 6);
  const Bytes unit_bytes = f.subspan(9, 2);
  if (sign == 'F') return without_grams(ScaleStatus::Overload);
  if (!valid_utf8(weight)) return std::nullopt;
  if (as_text(weight).find('F') != std::string_view::npos) return without_grams(ScaleStatus::Overload);
  if (!valid_utf8(unit_bytes)) return std::nullopt;
  const auto unit = parse_unit(as_text(unit_bytes));
  if (!unit) return std::nullopt;
  auto number = parse_number(as_text(weight));
  if (!number) return std::nullopt;
  if (!has_separator(as_text(weight))) number->decimals = *unit == ScaleUnit::Lb ? 2 : 3;
  const std::int64_t grams = to_grams(*unit, number->value, number->decimals);
  if (sign == '-' && grams != 0) return ScaleReading{-grams, false, ScaleStatus::Under};
  if (status == 'S') return ScaleReading{grams, false, ScaleStatus::Stable};
  if (status == 'U') return ScaleReading{grams, false, ScaleStatus::Unstable};
  return std::nullopt;
}

}  // namespace scale::protocol
