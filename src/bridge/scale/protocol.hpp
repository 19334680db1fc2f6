#pragma once
// What the supported scales say, turned into whole grams: the request and command bytes of
// the CAS, Mettler Toledo 8217, NCI and text-line protocols, their reply parsers, and the
// number and unit readers they share. Everything here is pure; the link is driven by
// scale.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/config.hpp"
#include "bridge/device/control.hpp"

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

enum class ScaleCommand : std::uint8_t { Zero, Tare, ClearTare };

}  // namespace scale

namespace scale::protocol {

using Bytes = std::span<const std::uint8_t>;

// CAS: ENQ, wait for ACK, then DC1 asks for a frame of 13 bytes from its STX.
inline constexpr std::array<std::uint8_t, 1> kCasEnquiry{device::kEnq};
inline constexpr std::array<std::uint8_t, 1> kCasWeightRequest{device::kDc1};
inline constexpr std::size_t kCasFrameLength = 13;
// Toledo answers STX ... CR; NCI answers lines closed by ETX.
inline constexpr std::array<std::uint8_t, 1> kToledoWeightRequest{'W'};
inline constexpr std::array<std::uint8_t, 2> kNciWeightRequest{'W', device::kCr};

// The bytes of a zero, tare or clear-tare command, or none when the protocol has no such
// command (CAS and text-line scales have none, NCI only zero).
std::optional<Bytes> command_bytes(config::ScaleProtocol protocol, ScaleCommand command);

struct Number {
  std::int64_t value = 0;
  std::uint32_t decimals = 0;
  bool operator==(const Number&) const = default;
};

// Digits with at most one "." or "," separator; spaces anywhere are skipped. "1,234" gives
// (1234, 3). Signs, letters, a second separator, no digit or an i64 overflow give none.
std::optional<Number> parse_number(std::string_view text);

// "kg", "g", "lb" or "oz" in any case, white space around it allowed.
std::optional<config::ScaleUnit> parse_unit(std::string_view text);

// value / 10^decimals of `unit` in whole grams, rounded half away from zero, computed exactly.
std::int64_t to_grams(config::ScaleUnit unit, std::int64_t value, std::uint32_t decimals);

// The bytes after an STX up to the first CR (or the end), each masked to 7 bits.
std::string reply_text(Bytes after_stx);

// The longest prefix of ASCII letters.
std::string_view leading_letters(std::string_view text);

std::optional<ScaleReading> parse_cas(Bytes frame);
std::optional<ScaleReading> parse_toledo(Bytes frame);
std::optional<ScaleReading> parse_nci(Bytes frame);

struct TextLineReading {
  ScaleReading reading;
  // The line itself said whether the weight is stable (or was an overload or negative);
  // otherwise stability has to be judged by repetition.
  bool has_marker = false;
  bool operator==(const TextLineReading&) const = default;
};

// One line of a scale that sends text; decimals and unit apply when the line has none.
std::optional<TextLineReading> parse_text_line(std::string_view line, std::uint32_t default_decimals,
                                               config::ScaleUnit default_unit);

}  // namespace scale::protocol
