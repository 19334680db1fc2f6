#pragma once
// The text-line protocol, "continuous" in the configuration: a scale that sends its weight as
// lines of text, by itself or when asked with the configured request bytes. A line may say
// whether the weight is stable; when it does not, stability is judged by repetition.

#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge/config.hpp"
#include "bridge/scale/reading.hpp"

namespace scale::protocol {

struct TextLineReading {
  ScaleReading reading;
  // The line itself said whether the weight is stable (or was an overload or negative);
  // otherwise stability has to be judged by repetition.
  bool has_marker = false;
  bool operator==(const TextLineReading&) const = default;
};

// The longest prefix of ASCII letters.
std::string_view leading_letters(std::string_view text);

// One line of a scale that sends text; decimals and unit apply when the line has none.
std::optional<TextLineReading> parse_text_line(std::string_view line, std::uint32_t default_decimals,
                                               config::ScaleUnit default_unit);

}  // namespace scale::protocol
