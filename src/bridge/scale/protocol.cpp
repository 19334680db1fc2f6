#include "bridge/scale/protocol.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "common/text.hpp"

namespace scale::protocol {

namespace {

using config::ScaleProtocol;
using config::ScaleUnit;

constexpr std::array<std::uint8_t, 1> kToledoZero{'Z'};
constexpr std::array<std::uint8_t, 2> kToledoTare{'T', device::kCr};  // the only Toledo command with CR
constexpr std::array<std::uint8_t, 1> kToledoClearTare{'C'};
constexpr std::array<std::uint8_t, 2> kNciZero{'Z', device::kCr};

bool is_separator(char c) {
  return c == '.' || c == ',';
}
bool has_separator(std::string_view text) {
  return text.find_first_of(".,") != std::string_view::npos;
}
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string_view as_text(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool valid_utf8(Bytes bytes) {
  return text::is_valid_utf8(as_text(bytes));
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

ScaleReading without_grams(ScaleStatus status, bool net = false) {
  return {std::nullopt, net, status};
}

// Status byte of a Toledo reply to a command or of a "?" answer.
ScaleStatus toledo_status(std::uint8_t s) {
  if (!(s & 0x40)) return ScaleStatus::Protocol;
  if (s & 0x02) return ScaleStatus::Overload;
  if (s & 0x04) return ScaleStatus::Under;
  if (s & 0x08) return ScaleStatus::Fault;
  return (s & 0x01) ? ScaleStatus::Unstable : ScaleStatus::Stable;
}

struct NciStatus {
  ScaleStatus status;
  bool net;
};

// "S" followed by two or three status bytes.
NciStatus nci_status(std::string_view line) {
  const auto s1 = static_cast<std::uint8_t>(line[1]);
  const auto s2 = static_cast<std::uint8_t>(line[2]);
  const std::optional<std::uint8_t> s3 =
      line.size() > 3 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(line[3])) : std::nullopt;
  const bool net = s3 && (*s3 & 0x04);
  if (s2 & 0x02) return {ScaleStatus::Overload, net};
  if (s2 & 0x01) return {ScaleStatus::Under, net};
  if (((s1 | s2) & 0x0C) || (s3 && (*s3 & 0x08))) return {ScaleStatus::Fault, net};
  return {(s1 & 0x01) ? ScaleStatus::Unstable : ScaleStatus::Stable, net};
}

// An NCI weight line: the number, then the unit (kg when missing or unknown).
std::optional<std::int64_t> nci_weight(std::string_view line) {
  const auto letter = std::find_if(line.begin(), line.end(), text::is_ascii_letter);
  const std::string_view number(line.begin(), letter);
  if (number.empty()) return std::nullopt;
  const auto parsed = parse_number(number);
  if (!parsed) return std::nullopt;
  const ScaleUnit unit = parse_unit(std::string_view(letter, line.end())).value_or(ScaleUnit::Kg);
  return to_grams(unit, parsed->value, parsed->decimals);
}

std::vector<std::string> nci_lines(Bytes frame) {
  std::vector<std::string> lines(1);
  for (std::uint8_t byte : frame) {
    if (byte == device::kCr || byte == '\n' || byte == device::kEtx) {
      if (!lines.back().empty()) lines.emplace_back();
    } else {
      lines.back().push_back(static_cast<char>(byte & 0x7F));
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

}  // namespace

std::optional<Bytes> command_bytes(ScaleProtocol protocol, ScaleCommand command) {
  if (protocol == ScaleProtocol::Toledo) {
    switch (command) {
      case ScaleCommand::Zero:
        return kToledoZero;
      case ScaleCommand::Tare:
        return kToledoTare;
      case ScaleCommand::ClearTare:
        return kToledoClearTare;
    }
  }
  if (protocol == ScaleProtocol::Nci && command == ScaleCommand::Zero) return kNciZero;
  return std::nullopt;
}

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

std::string reply_text(Bytes after_stx) {
  std::string text;
  for (std::uint8_t byte : after_stx) {
    if (byte == device::kCr) break;
    text.push_back(static_cast<char>(byte & 0x7F));
  }
  return text;
}

std::string_view leading_letters(std::string_view text) {
  const auto end = std::find_if_not(text.begin(), text.end(), text::is_ascii_letter);
  return {text.begin(), end};
}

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
  if (contains(as_text(weight), "F")) return without_grams(ScaleStatus::Overload);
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

std::optional<ScaleReading> parse_toledo(Bytes frame) {
  const auto stx = std::find(frame.begin(), frame.end(), device::kStx);
  if (stx == frame.end()) return std::nullopt;
  const std::string text = reply_text(Bytes(stx + 1, frame.end()));
  if (text.starts_with('?')) {
    if (text.size() == 1) return std::nullopt;
    const auto s = static_cast<std::uint8_t>(text[1]);
    return without_grams(toledo_status(s), (s & 0x20) != 0);
  }
  std::string_view weight = text::trim(text);
  const bool net = weight.ends_with('N');
  while (weight.ends_with('N')) weight.remove_suffix(1);
  const auto number = parse_number(weight);
  if (!number) return std::nullopt;
  const ScaleUnit unit = has_separator(weight) && number->decimals == 2 ? ScaleUnit::Lb : ScaleUnit::Kg;
  return ScaleReading{to_grams(unit, number->value, number->decimals), net, ScaleStatus::Stable};
}

std::optional<ScaleReading> parse_nci(Bytes frame) {
  std::optional<NciStatus> status;
  std::optional<std::int64_t> weight;
  for (const std::string& line : nci_lines(frame)) {
    if (line == "?") return without_grams(ScaleStatus::Protocol);
    if (line.size() >= 3 && line[0] == 'S') {
      status = nci_status(line);
    } else if (auto grams = nci_weight(line)) {
      weight = grams;
    }
  }
  if (!status) return std::nullopt;
  ScaleReading reading = without_grams(status->status, status->net);
  if (status->status == ScaleStatus::Stable || status->status == ScaleStatus::Unstable)
    reading.grams = weight;
  return reading;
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
