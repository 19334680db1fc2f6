#include "bridge/scale/protocol.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace scale {
void PrintTo(const ScaleReading& r, std::ostream* os) {
  *os << "{grams=" << (r.grams ? std::to_string(*r.grams) : "none") << " net=" << r.net
      << " status=" << static_cast<int>(r.status) << "}";
}
}  // namespace scale

namespace {

using config::ScaleProtocol;
using config::ScaleUnit;
using scale::ScaleCommand;
using scale::ScaleReading;
using scale::ScaleStatus;
namespace protocol = scale::protocol;
using namespace std::literals;

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

ScaleReading weight(std::int64_t grams, ScaleStatus status = ScaleStatus::Stable, bool net = false) {
  return {grams, net, status};
}
ScaleReading state(ScaleStatus status, bool net = false) {
  return {std::nullopt, net, status};
}

constexpr std::optional<ScaleReading> kNone = std::nullopt;

struct FrameCase {
  std::string_view name;
  std::string_view frame;
  std::optional<ScaleReading> expected;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
  *os << c.name;
}

// ---- CAS: STX, status, sign, six weight characters, two unit characters, then CR LF.

class CasFrames : public testing::TestWithParam<FrameCase> {};

TEST_P(CasFrames, Parse) {
  EXPECT_EQ(protocol::parse_cas(bytes(GetParam().frame)), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CasFrames,
    testing::Values(FrameCase{"stable", "\x02S 001.50kg\r\n", weight(1500)},
                    FrameCase{"unstable", "\x02U 001.50kg\r\n", weight(1500, ScaleStatus::Unstable)},
                    FrameCase{"negative_is_under_whatever_status", "\x02U-001.50kg\r\n",
                              weight(-1500, ScaleStatus::Under)},
                    FrameCase{"negative_zero_keeps_status", "\x02U-000.00kg\r\n",
                              weight(0, ScaleStatus::Unstable)},
                    FrameCase{"no_separator_kg_three_decimals", "\x02S   1500kg\r\n", weight(1500)},
                    FrameCase{"no_separator_lb_two_decimals", "\x02S   1500lb\r\n", weight(6804)},
                    FrameCase{"no_separator_g_three_decimals", "\x02S   1500 g\r\n", weight(2)},
                    FrameCase{"comma_separator_oz", "\x02S 016,00OZ\r\n", weight(454)},
                    FrameCase{"noise_before_stx", "\x00\x13\x06\x02S 000.25kg\r\n"sv, weight(250)},
                    FrameCase{"eleven_bytes_suffice", "\x02S 001.50kg", weight(1500)},
                    FrameCase{"overload_sign_whatever_follows", "\x02XF\xff\xff\xff\xff\xff\xffzz",
                              state(ScaleStatus::Overload)},
                    FrameCase{"overload_in_weight", "\x02S  FFFFFkg\r\n", state(ScaleStatus::Overload)},
                    FrameCase{"unknown_unit", "\x02S 001.50xx\r\n", kNone},
                    FrameCase{"unit_not_utf8", "\x02S 001.50k\xff\r\n", kNone},
                    FrameCase{"weight_not_utf8_before_overload_check",
                              "\x02S \xff"
                              "0F000kg\r\n",
                              kNone},
                    FrameCase{"sign_inside_weight", "\x02S -01.50kg\r\n", kNone},
                    FrameCase{"two_separators", "\x02S 00.1.5kg\r\n", kNone},
                    FrameCase{"no_digits", "\x02S    .  kg\r\n", kNone},
                    FrameCase{"unknown_status", "\x02X 001.50kg\r\n", kNone},
                    FrameCase{"too_short", "\x02S 001.5kg", kNone},
                    FrameCase{"no_stx", "S 001.50kg\r\n", kNone}, FrameCase{"empty", "", kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Toledo: STX, weight text or "?" and a status byte, CR.

class ToledoFrames : public testing::TestWithParam<FrameCase> {};

TEST_P(ToledoFrames, Parse) {
  EXPECT_EQ(protocol::parse_toledo(bytes(GetParam().frame)), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToledoFrames,
    testing::Values(FrameCase{"status_stable_net", "\x02?\x60\r", state(ScaleStatus::Stable, true)},
                    FrameCase{"status_without_bit6", "\x02?\x20\r", state(ScaleStatus::Protocol, true)},
                    FrameCase{"status_moving", "\x02?\x41\r", state(ScaleStatus::Unstable)},
                    FrameCase{"status_overload_before_under", "\x02?\x46\r", state(ScaleStatus::Overload)},
                    FrameCase{"status_under", "\x02?\x44\r", state(ScaleStatus::Under)},
                    FrameCase{"status_fault", "\x02?\x49\r", state(ScaleStatus::Fault)},
                    FrameCase{"status_high_bit_masked", "\x02?\xC1\r", state(ScaleStatus::Unstable)},
                    FrameCase{"status_missing", "\x02?\r", kNone},
                    FrameCase{"net_kg",
                              "\x02"
                              "0.250N\r",
                              weight(250, ScaleStatus::Stable, true)},
                    FrameCase{"several_n",
                              "\x02"
                              "0.250 NN\r",
                              weight(250, ScaleStatus::Stable, true)},
                    FrameCase{"two_decimals_mean_lb",
                              "\x02"
                              "1.50\r",
                              weight(680)},
                    FrameCase{"comma_two_decimals_lb",
                              "\x02"
                              "1,50\r",
                              weight(680)},
                    FrameCase{"padded_kg", "\x02  12.345 \r", weight(12345)},
                    FrameCase{"no_separator_whole_kg",
                              "\x02"
                              "0012\r",
                              weight(12000)},
                    FrameCase{"noise_around",
                              "\x15\x02"
                              "1.000\rjunk",
                              weight(1000)},
                    FrameCase{"minus_sign", "\x02-1.50\r", kNone},
                    FrameCase{"plus_sign", "\x02+1.500\r", kNone},
                    FrameCase{"letters",
                              "\x02"
                              "1.5kg\r",
                              kNone},
                    FrameCase{"two_separators",
                              "\x02"
                              "1.2.3\r",
                              kNone},
                    FrameCase{"only_n", "\x02N\r", kNone}, FrameCase{"empty_text", "\x02\r", kNone},
                    FrameCase{"no_stx", "0.250\r", kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- NCI: LF, weight line, CR, LF, "S" and status bytes, CR, ETX.

class NciFrames : public testing::TestWithParam<FrameCase> {};

TEST_P(NciFrames, Parse) {
  EXPECT_EQ(protocol::parse_nci(bytes(GetParam().frame)), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NciFrames,
    testing::Values(FrameCase{"stable", "\n0.250KG\r\nS00\r\x03", weight(250)},
                    FrameCase{"moving", "\n0.250KG\r\nS10\r\x03", weight(250, ScaleStatus::Unstable)},
                    FrameCase{"overload", "\n0.250KG\r\nS02\r\x03", state(ScaleStatus::Overload)},
                    FrameCase{"under", "\n0.250KG\r\nS01\r\x03", state(ScaleStatus::Under)},
                    FrameCase{"fault_in_s2", "\n0.250KG\r\nS04\r\x03", state(ScaleStatus::Fault)},
                    FrameCase{"fault_in_s1", "\n0.250KG\r\nS80\r\x03", state(ScaleStatus::Fault)},
                    FrameCase{"fault_in_s3", "\n0.250KG\r\nS008\r\x03", state(ScaleStatus::Fault)},
                    FrameCase{"net_in_s3", "\n0.250KG\r\nS004\r\x03", weight(250, ScaleStatus::Stable, true)},
                    FrameCase{"net_kept_on_overload", "\nS024\r\x03", state(ScaleStatus::Overload, true)},
                    FrameCase{"high_bits_masked", "\n0.250KG\r\nS\xB0\xB0\r\x03", weight(250)},
                    FrameCase{"pounds", "\n1.00LB\r\nS00\r\x03", weight(454)},
                    FrameCase{"unknown_unit_is_kg", "\n0.250XX\r\nS00\r\x03", weight(250)},
                    FrameCase{"no_unit_is_kg", "\n0.250\r\nS00\r\x03", weight(250)},
                    FrameCase{"later_weight_wins", "\n1.000KG\r\n2.000KG\r\nS00\r\x03", weight(2000)},
                    FrameCase{"later_status_wins", "\n0.250KG\r\nS10\r\nS00\r\x03", weight(250)},
                    FrameCase{"signed_weight_ignored", "\n-0.250KG\r\nS00\r\x03", state(ScaleStatus::Stable)},
                    FrameCase{"status_without_weight", "\nS00\r\x03", state(ScaleStatus::Stable)},
                    FrameCase{"question_mark", "\n?\r\x03", state(ScaleStatus::Protocol)},
                    FrameCase{"question_mark_wins_at_once", "\n?\r\nS00\r\x03", state(ScaleStatus::Protocol)},
                    FrameCase{"weight_without_status", "\n0.250KG\r\x03", kNone},
                    FrameCase{"short_s_line_is_no_status", "\n0.250KG\r\nS0\r\x03", kNone},
                    FrameCase{"only_etx", "\x03", kNone}, FrameCase{"empty", "", kNone}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Text lines.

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

// ---- Numbers, units, letters, texts.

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

TEST(ScaleTexts, ReplyTextStopsAtCrAndMasksSevenBits) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"AB\rCD", "AB"}, {"\rAB", ""}, {"", ""}, {"\xC1\xB0", "A0"}, {"XY", "XY"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(protocol::reply_text(bytes(in)), out);
}

TEST(ScaleTexts, LeadingLetters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"KG123", "KG"}, {"123", ""}, {"abcXYZ-1", "abcXYZ"}, {"", ""}, {"\xC3\xA9kg", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(protocol::leading_letters(in), out);
}

TEST(ScaleCommands, BytesPerProtocol) {
  auto text = [](ScaleProtocol p, ScaleCommand c) -> std::optional<std::string> {
    const auto b = protocol::command_bytes(p, c);
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
  };
  EXPECT_EQ(text(ScaleProtocol::Toledo, ScaleCommand::Zero), "Z");
  EXPECT_EQ(text(ScaleProtocol::Toledo, ScaleCommand::Tare), "T\r");
  EXPECT_EQ(text(ScaleProtocol::Toledo, ScaleCommand::ClearTare), "C");
  EXPECT_EQ(text(ScaleProtocol::Nci, ScaleCommand::Zero), "Z\r");
  EXPECT_EQ(text(ScaleProtocol::Nci, ScaleCommand::Tare), std::nullopt);
  EXPECT_EQ(text(ScaleProtocol::Nci, ScaleCommand::ClearTare), std::nullopt);
  for (auto p : {ScaleProtocol::Cas, ScaleProtocol::Continuous})
    for (auto c : {ScaleCommand::Zero, ScaleCommand::Tare, ScaleCommand::ClearTare})
      EXPECT_EQ(text(p, c), std::nullopt);
}

}  // namespace
