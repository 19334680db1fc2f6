#include "bridge/scale/nci.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"

namespace scale::protocol {

namespace {

using config::ScaleUnit;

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

// A weight line: the number, then the unit (kg when missing or unknown).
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

}  // namespace scale::protocol
