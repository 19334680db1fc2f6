// The number and unit readers under every scale protocol, and the conversion to whole grams.

#include "bridge/scale/reading.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace {

using config::ScaleUnit;
namespace protocol = scale::protocol;

struct NumberCase {
  std::string_view text;
  std::optional<protocol::Number> expected;
};

TEST(ScaleNumbers, ParseNumber) {
  const NumberCase cases[] = {
      {"1.234", protocol::Number{1234, 3}},
      {"1,234", protocol::Number{1234, 3}},
      {"12", protocol::Number{12, 0}},
      {"1 234", protocol::Number{1234, 0}},
      {" 0 0 1 . 5 0 ", protocol::Number{150, 2}},
      {"12.", protocol::Number{12, 0}},
      {".5", protocol::Number{5, 1}},
      {"0.000", protocol::Number{0, 3}},
      {"9223372036854775807", protocol::Number{std::numeric_limits<std::int64_t>::max(), 0}},
      {"9223372036854775808", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,2.3", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1a", std::nullopt},
      {"1\t2", std::nullopt},
      {".", std::nullopt},
      {" ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::parse_number(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ScaleNumbers, ParseUnit) {
  const std::pair<std::string_view, std::optional<ScaleUnit>> cases[] = {
      {"kg", ScaleUnit::Kg}, {" Kg\t", ScaleUnit::Kg}, {"G", ScaleUnit::G},
      {"lb", ScaleUnit::Lb}, {"oZ", ScaleUnit::Oz},    {"\xC2\xA0kg\xE3\x80\x80", ScaleUnit::Kg},
      {"", std::nullopt},    {"kgs", std::nullopt},    {"k g", std::nullopt},
      {"gr", std::nullopt},
  };
  for (const auto& [text, unit] : cases) EXPECT_EQ(protocol::parse_unit(text), unit) << '"' << text << '"';
}

struct GramsCase {
  ScaleUnit unit;
  std::int64_t value;
  std::uint32_t decimals;
  std::int64_t grams;
};

TEST(ScaleNumbers, ToGramsRoundsHalfAwayFromZero) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const GramsCase cases[] = {
      {ScaleUnit::Kg, 12345, 4, 1235},
      {ScaleUnit::Lb, 100, 2, 454},
      {ScaleUnit::Oz, 10, 1, 28},
      {ScaleUnit::G, 250, 0, 250},
      {ScaleUnit::Kg, 5, 4, 1},  // exactly half a gram
      {ScaleUnit::Kg, 4, 4, 0},
      {ScaleUnit::G, 25, 1, 3},  // not to even
      {ScaleUnit::G, 15, 1, 2},
      {ScaleUnit::G, -15, 1, -2},
      {ScaleUnit::G, -14, 1, -1},
      {ScaleUnit::Kg, -5, 4, -1},
      {ScaleUnit::Lb, 1, 0, 454},
      {ScaleUnit::Lb, 1500, 2, 6804},
      {ScaleUnit::Lb, -100, 2, -454},
      {ScaleUnit::Oz, 1, 0, 28},
      {ScaleUnit::Oz, 5, 1, 14},
      {ScaleUnit::Kg, 0, 0, 0},
      // Beyond what a double holds exactly.
      {ScaleUnit::G, 9007199254740993, 0, 9007199254740993},
      {ScaleUnit::Lb, 1000000000000, 0, 453592370000000},
      // Decimals far beyond any scale: below half a gram whatever the digits.
      {ScaleUnit::G, kMax, 40, 0},
      {ScaleUnit::Lb, kMax, 27, 0},
      {ScaleUnit::Kg, kMax, 0, kMax},
  };
  for (const auto& c : cases)
    EXPECT_EQ(protocol::to_grams(c.unit, c.value, c.decimals), c.grams)
        << static_cast<int>(c.unit) << " " << c.value << "e-" << c.decimals;
}

}  // namespace
