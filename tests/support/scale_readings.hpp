#pragma once
// What the tests of the scale protocols share: frames written as text, the readings they
// expect (a weight, or a state without one) and the names those print under.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/scale/reading.hpp"

namespace scale {

inline void PrintTo(const ScaleReading& r, std::ostream* os) {
  *os << "{grams=" << (r.grams ? std::to_string(*r.grams) : "none") << " net=" << r.net
      << " status=" << static_cast<int>(r.status) << "}";
}

}  // namespace scale

namespace test_support {

inline std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

inline scale::ScaleReading weight(std::int64_t grams, scale::ScaleStatus status = scale::ScaleStatus::Stable,
                                  bool net = false) {
  return {grams, net, status};
}
inline scale::ScaleReading state(scale::ScaleStatus status, bool net = false) {
  return {std::nullopt, net, status};
}

inline constexpr std::optional<scale::ScaleReading> kNone = std::nullopt;

// One frame of a protocol's table of cases, with the reading it gives (kNone for none).
struct FrameCase {
  std::string_view name;
  std::string_view frame;
  std::optional<scale::ScaleReading> expected;
};

inline void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace test_support
