#pragma once
// A scale's reading in whole grams, and what every protocol's parser makes one from: numbers
// with either decimal separator, unit names and the exact conversion to grams. Each protocol
// has a file of its own beside this one (cas, toledo, nci, text_line); the link is driven by
// scale.hpp.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "bridge/config.hpp"

namespace scale {

enum class ScaleStatus : std::uint8_t {
  Stable,
  Unstable,  // the scale is moving
  Overload,
  Under,     // below zero
  Fault,     // the scale reports an error
  Protocol,  // the scale refused the command or sent an invalid status
};

struct ScaleReading {
  std::optional<std::int64_t> grams;  // none for states without a weight; negative only when Under
  bool net = false;                   // a tare is active
  ScaleStatus status = ScaleStatus::Stable;
  bool operator==(const ScaleReading&) const = default;
};

}  // namespace scale

namespace scale::protocol {

using Bytes = std::span<const std::uint8_t>;

struct Number {
  std::int64_t value = 0;
  std::uint32_t decimals = 0;
  bool operator==(const Number&) const = default;
};

// Digits with at most one "." or "," separator; spaces anywhere are skipped. "1,234" gives
// (1234, 3). Signs, letters, a second separator, no digit or an i64 overflow give none.
std::optional<Number> parse_number(std::string_view text);

// Whether a number text has a "." or "," separator; without one, each protocol has its own
// rule for the decimals.
bool has_separator(std::string_view text);

// "kg", "g", "lb" or "oz" in any case, white space around it allowed.
std::optional<config::ScaleUnit> parse_unit(std::string_view text);

// value / 10^decimals of `unit` in whole grams, rounded half away from zero, computed exactly.
std::int64_t to_grams(config::ScaleUnit unit, std::int64_t value, std::uint32_t decimals);

// A reading of a state that carries no weight (overload, an error status).
ScaleReading without_grams(ScaleStatus status, bool net = false);

}  // namespace scale::protocol
