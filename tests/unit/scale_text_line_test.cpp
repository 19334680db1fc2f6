// Text lines of a scale that sends them (the "continuous" protocol): markers, numbers, units.

#include "bridge/scale/text_line.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "support/scale_readings.hpp"

namespace {

using config::ScaleUnit;
using scale::ScaleReading;
using scale::ScaleStatus;
using test_support::state;
using test_support::weight;
namespace protocol = scale::protocol;

struct LineCase {
  std::string_view name;
  std::string_view line;
  std::uint32_t decimals;
  ScaleUnit unit;
  std::optional<protocol::TextLineReading> expected;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

protocol::TextLineReading marked(ScaleReading reading) {
  return {reading, true};
}
protocol::TextLineReading unmarked(ScaleReading reading) {
  return {reading, false};
}

class TextLines : public testing::TestWithParam<LineCase> {};

TEST_P(TextLines, Parse) {
  const auto& c = GetParam();
  EXPECT_EQ(protocol::parse_text_line(c.line, c.decimals, c.unit), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextLines,
    testing::Values(
        LineCase{"stable_marker", "ST,GS,+0001.234kg", 3, ScaleUnit::Kg, marked(weight(1234))},
        LineCase{"moving_net", "US,NT,+0001.234kg", 3, ScaleUnit::Kg,
                 marked(weight(1234, ScaleStatus::Unstable, true))},
        LineCase{"lower_case_markers", "st,gs, 1.5 kg", 3, ScaleUnit::Kg, marked(weight(1500))},
        LineCase{"motion_word", "1.000 kg motion", 3, ScaleUnit::Kg,
                 marked(weight(1000, ScaleStatus::Unstable))},
        LineCase{"question_mark", "1.000 kg ?", 3, ScaleUnit::Kg,
                 marked(weight(1000, ScaleStatus::Unstable))},
        LineCase{"starts_with_m", "M 1.000", 3, ScaleUnit::Kg, marked(weight(1000, ScaleStatus::Unstable))},
        LineCase{"bare_number_default_unit", "  12.5  ", 3, ScaleUnit::Kg, unmarked(weight(12500))},
        LineCase{"default_decimals", "1250", 3, ScaleUnit::Kg, unmarked(weight(1250))},
        LineCase{"default_unit_g", "250", 0, ScaleUnit::G, unmarked(weight(250))},
        LineCase{"net_word", "NET 1.500 kg", 3, ScaleUnit::Kg,
                 unmarked(weight(1500, ScaleStatus::Stable, true))},
        LineCase{"pounds", "1.00 lb", 3, ScaleUnit::Kg, unmarked(weight(454))},
        LineCase{"ounces", "16.0oz", 3, ScaleUnit::Kg, unmarked(weight(454))},
        LineCase{"negative", "- 0.100 kg", 3, ScaleUnit::Kg, marked(weight(-100, ScaleStatus::Under))},
        LineCase{"negative_net_is_not_net", "NT -0.100 kg", 3, ScaleUnit::Kg,
                 marked(weight(-100, ScaleStatus::Under))},
        LineCase{"negative_zero", "ST,GS,-0.000kg", 3, ScaleUnit::Kg, marked(weight(0))},
        LineCase{"overload_ol", "OL", 3, ScaleUnit::Kg, marked(state(ScaleStatus::Overload))},
        LineCase{"overload_plus_ol", "+OL 99.999kg", 3, ScaleUnit::Kg, marked(state(ScaleStatus::Overload))},
        LineCase{"overload_word", "st overload", 3, ScaleUnit::Kg, marked(state(ScaleStatus::Overload))},
        LineCase{"overload_dashes", "  ------ kg", 3, ScaleUnit::Kg, marked(state(ScaleStatus::Overload))},
        LineCase{"overload_carets", "^^^^^^", 3, ScaleUnit::Kg, marked(state(ScaleStatus::Overload))},
        LineCase{"two_separators", "1.2.3 kg", 3, ScaleUnit::Kg, std::nullopt},
        LineCase{"unknown_letters", "12 xyz", 3, ScaleUnit::Kg, std::nullopt},
        LineCase{"no_digits", "ST,GS,kg", 3, ScaleUnit::Kg, std::nullopt},
        LineCase{"blank", " \t ", 3, ScaleUnit::Kg, std::nullopt},
        LineCase{"empty", "", 3, ScaleUnit::Kg, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScaleTexts, LeadingLetters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"KG123", "KG"}, {"123", ""}, {"abcXYZ-1", "abcXYZ"}, {"", ""}, {"\xC3\xA9kg", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(protocol::leading_letters(in), out);
}

}  // namespace
