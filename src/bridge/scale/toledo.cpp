#include "bridge/scale/toledo.hpp"

#include <algorithm>
#include <string_view>

#include "common/text.hpp"

namespace scale::protocol {

namespace {

using config::ScaleUnit;

// Status byte of a reply to a command or of a "?" answer.
ScaleStatus toledo_status(std::uint8_t s) {
  if (!(s & 0x40)) return ScaleStatus::Protocol;
  if (s & 0x02) return ScaleStatus::Overload;
  if (s & 0x04) return ScaleStatus::Under;
  if (s & 0x08) return ScaleStatus::Fault;
  return (s & 0x01) ? ScaleStatus::Unstable : ScaleStatus::Stable;
}

}  // namespace

std::string reply_text(Bytes after_stx) {
  std::string text;
  for (std::uint8_t byte : after_stx) {
    if (byte == device::kCr) break;
    text.push_back(static_cast<char>(byte & 0x7F));
  }
  return text;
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

}  // namespace scale::protocol
