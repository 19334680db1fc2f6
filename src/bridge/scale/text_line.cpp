#include "bridge/scale/text_line.hpp"

#include <algorithm>
#include <string>

#include "common/text.hpp"

namespace scale::protocol {

namespace {

using config::ScaleUnit;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string_view leading_letters(std::string_view text) {
  const auto end = std::find_if_not(text.begin(), text.end(), text::is_ascii_letter);
  return {text.begin(), end};
}

std::optional<TextLineReading> parse_text_line(std::string_view raw, std::uint32_t default_decimals,
                                               ScaleUnit default_unit) {
  const std::string line = text::to_upper_ascii(text::trim(raw));
  if (line.empty()) return std::nullopt;
  if (line.starts_with("OL") || line.starts_with("+OL") || contains(line, "OVER") || contains(line, "----") ||
      contains(line, "^^^^"))
    return TextLineReading{without_grams(ScaleStatus::Overload), true};

  const bool moving =
      line.starts_with("US") || line.starts_with("M") || contains(line, "?") || contains(line, "MOTION");
  const ScaleStatus status = moving ? ScaleStatus::Unstable : ScaleStatus::Stable;
  const bool has_marker = moving || line.starts_with("ST");

  const std::size_t start = line.find_first_of("0123456789");
  if (start == std::string::npos) return std::nullopt;
  const std::size_t end = line.find_first_not_of("0123456789.,", start);
  const std::string_view text(line);
  const std::string_view number_text = text.substr(start, end - start);
  auto number = parse_number(number_text);
  if (!number) return std::nullopt;
  if (!has_separator(number_text)) number->decimals = default_decimals;
  const bool negative = text::trim_end(text.substr(0, start)).ends_with('-');

  const std::string_view letters = leading_letters(text::trim(text.substr(start + number_text.size())));
  ScaleUnit unit = default_unit;
  if (!letters.empty()) {
    const auto parsed = parse_unit(letters);
    if (!parsed) return std::nullopt;
    unit = *parsed;
  }

  const std::int64_t grams = to_grams(unit, number->value, number->decimals);
  if (negative && grams != 0) return TextLineReading{{-grams, false, ScaleStatus::Under}, true};
  const bool net = contains(line, "NT") || contains(line, "NET");
  return TextLineReading{{grams, net, status}, has_marker};
}

}  // namespace scale::protocol
