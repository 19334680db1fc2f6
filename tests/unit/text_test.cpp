#include "common/text.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

// Every routine is tried as text in, text out, so that one table holds them all.
using Operation = std::string (*)(std::string_view);

std::string yes_no(bool value) {
  return value ? "yes" : "no";
}

template <class Number>
std::string number_or_none(const std::optional<Number>& value) {
  return value ? std::to_string(*value) : "none";
}

std::string repaired(std::string_view in) {
  return text::repair_utf8(in);
}

// "U+0061 U+FFFD ...".
std::string code_points(std::string_view in) {
  std::string out;
  for (const char32_t c : text::decode(in)) {
    if (!out.empty()) out += ' ';
    out += "U+" + text::upper_hex(c, 4);
  }
  return out;
}

std::string valid(std::string_view in) {
  return yes_no(text::is_valid_utf8(in));
}

// The UTF-8 bytes of the code point written in hexadecimal.
std::string utf8_of(std::string_view in) {
  std::string out;
  text::append_utf8(out, static_cast<char32_t>(text::parse_digits(in, 16).value()));
  return out;
}

std::string first_three(std::string_view in) {
  return std::string(text::first_characters(in, 3));
}

std::string trimmed(std::string_view in) {
  return std::string(text::trim(in));
}

std::string trimmed_end(std::string_view in) {
  return std::string(text::trim_end(in));
}

std::string blank(std::string_view in) {
  return yes_no(text::is_blank(in));
}

std::string upper(std::string_view in) {
  return text::to_upper_ascii(in);
}

// "a|b": whether a and b are equal but for ASCII letter case.
std::string same_but_case(std::string_view in) {
  const auto bar = in.find('|');
  return yes_no(text::equal_ignoring_ascii_case(in.substr(0, bar), in.substr(bar + 1)));
}

std::string digits(std::string_view in) {
  return yes_no(text::all_ascii_digits(in));
}

std::string hex_value(std::string_view in) {
  return std::to_string(text::hex_digit_value(in.at(0)));
}

std::string four_hex_digits(std::string_view in) {
  return text::upper_hex(text::parse_digits(in).value(), 4);
}

std::string u64_digits(std::string_view in) {
  return number_or_none(text::parse_digits(in));
}

std::string u8(std::string_view in) {
  return number_or_none(text::parse_unsigned<std::uint8_t>(in));
}

std::string u16_hex(std::string_view in) {
  return number_or_none(text::parse_unsigned<std::uint16_t>(in, 16));
}

std::string u32(std::string_view in) {
  return number_or_none(text::parse_unsigned<std::uint32_t>(in));
}

struct TextCase {
  const char* name;
  Operation operation;
  std::string_view in;
  std::string_view out;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class Text : public testing::TestWithParam<TextCase> {};

TEST_P(Text, GivesTheExpectedResult) {
  const auto& c = GetParam();
  EXPECT_EQ(c.operation(c.in), c.out);
}

// What holds for every input, whatever the case tries.
TEST_P(Text, RepairDecodeAndTrimAgree) {
  const std::string_view in = GetParam().in;
  const std::string repair = text::repair_utf8(in);
  EXPECT_EQ(text::encode(text::decode(in)), repair);
  EXPECT_TRUE(text::is_valid_utf8(repair));
  EXPECT_EQ(text::is_valid_utf8(in), repair == in);
  const std::u32string characters = text::decode(in);
  EXPECT_EQ(text::repair_utf8(text::trim(in)), text::encode(text::trim(std::u32string_view(characters))));
  EXPECT_EQ(text::repair_utf8(text::trim_end(in)),
            text::encode(text::trim_end(std::u32string_view(characters))));
  EXPECT_EQ(text::is_blank(in), text::trim(in).empty());
}

using namespace std::string_view_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, Text,
    testing::Values(
        // Repair: one U+FFFD for each maximal subpart of an ill-formed sequence.
        TextCase{"repair_keeps_ascii", repaired, "1.000 kg", "1.000 kg"},
        TextCase{"repair_keeps_two_three_and_four_bytes", repaired,
                 "\xC5\x81\xC3\xB3"
                 "d\xE2\x82\xAC\xF0\x9F\x99\x82",
                 "\u0141\u00F3d\u20AC\U0001F642"},
        TextCase{"repair_keeps_a_polish_city", repaired,
                 "\xC5\x81\xC3\xB3"
                 "d\xC5\xBA",
                 "\u0141\u00F3d\u017A"},
        TextCase{"repair_keeps_the_euro_sign", repaired, "\xE2\x82\xAC", "\u20AC"},
        TextCase{"repair_keeps_an_emoji", repaired, "\xF0\x9F\x99\x82", "\U0001F642"},
        TextCase{"repair_byte_ff", repaired, "\xFF", "\uFFFD"},
        TextCase{"repair_truncated_sequences_once_each", repaired,
                 "a\xE2\x82"
                 "b\xF0\x9F\x98"
                 "c",
                 "a\uFFFD"
                 "b\uFFFD"
                 "c"},
        TextCase{"repair_truncated_at_the_end", repaired, "a\xE2\x82", "a\uFFFD"},
        TextCase{"repair_lone_continuation_bytes", repaired, "\x80\xBF", "\uFFFD\uFFFD"},
        TextCase{"repair_bytes_that_start_nothing", repaired, "a\xFF\xC5", "a\uFFFD\uFFFD"},
        TextCase{"repair_overlong_two_bytes", repaired, "\xC0\xAF", "\uFFFD\uFFFD"},
        TextCase{"repair_overlong_three_bytes", repaired, "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
        TextCase{"repair_surrogate", repaired, "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        TextCase{"repair_beyond_the_last_code_point", repaired, "\xF4\x90\x80\x80",
                 "\uFFFD\uFFFD\uFFFD\uFFFD"},
        TextCase{"repair_f5_and_up", repaired, "\xF5\x80", "\uFFFD\uFFFD"},
        TextCase{"repair_resumes_at_the_breaking_byte", repaired, "\xE2\x82\xC5\x81", "\uFFFD\u0141"},
        TextCase{"repair_keeps_nul", repaired, "a\0b"sv, "a\0b"sv},
        TextCase{"repair_empty", repaired, "", ""},
        // Decode.
        TextCase{"decode_characters", code_points, "a\xC5\x81\xE2\x82\xAC\xF0\x9F\x99\x82",
                 "U+0061 U+0141 U+20AC U+1F642"},
        TextCase{"decode_maximal_subparts", code_points,
                 "a\xE2\x82"
                 "b\xF0\x9F\x98"
                 "c",
                 "U+0061 U+FFFD U+0062 U+FFFD U+0063"},
        TextCase{"decode_highest_code_point", code_points, "\xF4\x8F\xBF\xBF", "U+10FFFF"},
        // Validity.
        TextCase{"valid_text", valid, "\u0141\u00F3d\u017A", "yes"},
        TextCase{"valid_empty", valid, "", "yes"},
        TextCase{"valid_not_a_truncated_sequence", valid, "\xC5", "no"},
        TextCase{"valid_not_a_surrogate", valid, "\xED\xBF\xBF", "no"},
        // Encode.
        TextCase{"encode_one_byte", utf8_of, "7F", "\x7F"},
        TextCase{"encode_two_bytes", utf8_of, "7FF", "\u07FF"},
        TextCase{"encode_three_bytes", utf8_of, "FFFD", "\uFFFD"},
        TextCase{"encode_four_bytes", utf8_of, "10FFFF", "\U0010FFFF"},
        TextCase{"encode_surrogate_as_replacement", utf8_of, "D800", "\uFFFD"},
        TextCase{"encode_beyond_the_last_code_point_as_replacement", utf8_of, "110000", "\uFFFD"},
        // Counting characters.
        TextCase{"first_characters_not_bytes", first_three, "\u017C\u017C\u017C\u017C", "\u017C\u017C\u017C"},
        TextCase{"first_characters_of_a_short_text", first_three, "ab", "ab"},
        TextCase{"first_characters_count_a_subpart_as_one", first_three,
                 "a\xE2\x82"
                 "bc",
                 "a\xE2\x82"
                 "b"},
        // White space: every Unicode White_Space character, nothing else.
        TextCase{"trim_ascii_white_space", trimmed, " \t\n\v\f\r17 \r\n", "17"},
        TextCase{"trim_unicode_white_space", trimmed, "\u00A0\u3000https://a.pl/\u2028\u0085",
                 "https://a.pl/"},
        TextCase{"trim_every_other_white_space", trimmed, "\u1680\u2000\u200A\u2029\u202F\u205Fx\u2005", "x"},
        TextCase{"trim_keeps_inner_white_space", trimmed, " a \u00A0 b ", "a \u00A0 b"},
        TextCase{"trim_both_kinds_of_white_space", trimmed, "\u00A0 17\t\u3000", "17"},
        TextCase{"trim_only_white_space", trimmed, " \n\u3000", ""},
        TextCase{"trim_only_ascii_white_space", trimmed, " \n ", ""},
        TextCase{"trim_not_zero_width_space", trimmed, "\u200Bx\u200B", "\u200Bx\u200B"},
        TextCase{"trim_not_control_characters", trimmed,
                 "\x1F"
                 "x\x1C",
                 "\x1F"
                 "x\x1C"},
        TextCase{"trim_not_ill_formed_bytes", trimmed, " \xC2 x \xA0 ", "\xC2 x \xA0"},
        TextCase{"trim_end_only", trimmed_end, " a\u00A0 ", " a"},
        TextCase{"trim_end_not_a_broken_sequence", trimmed_end, "a\xE2\x80 ", "a\xE2\x80"},
        TextCase{"blank_white_space", blank, "\t\xC2\xA0\xE3\x80\x80\r\n", "yes"},
        TextCase{"blank_empty", blank, "", "yes"}, TextCase{"blank_not_nul", blank, " \0 "sv, "no"},
        // ASCII letter case.
        TextCase{"upper_ascii_letters_only", upper, "cp852 \u00F3z", "CP852 \u00F3Z"},
        TextCase{"same_but_case", same_but_case, "FrEe|free", "yes"},
        TextCase{"same_but_case_not_longer", same_but_case, "frees|free", "no"},
        TextCase{"same_but_case_not_other_letters", same_but_case, "\u00D3|\u00F3", "no"},
        // Digits and numbers.
        TextCase{"digits_all", digits, "0123456789", "yes"}, TextCase{"digits_empty", digits, "", "yes"},
        TextCase{"digits_not_a_sign", digits, "-1", "no"}, TextCase{"hex_digit_upper", hex_value, "F", "15"},
        TextCase{"hex_digit_lower", hex_value, "a", "10"}, TextCase{"hex_digit_none", hex_value, "g", "-1"},
        TextCase{"upper_hex_zero", four_hex_digits, "0", "0000"},
        TextCase{"upper_hex_padded", four_hex_digits, "2748", "0ABC"},
        TextCase{"upper_hex_full", four_hex_digits, "65535", "FFFF"},
        TextCase{"upper_hex_wider", four_hex_digits, "1048575", "FFFFF"},
        TextCase{"parse_digits_largest", u64_digits, "18446744073709551615", "18446744073709551615"},
        TextCase{"parse_digits_overflow", u64_digits, "18446744073709551616", "none"},
        TextCase{"parse_digits_no_plus", u64_digits, "+1", "none"},
        TextCase{"parse_digits_leading_zeros", u64_digits, "007", "7"},
        TextCase{"parse_digits_empty", u64_digits, "", "none"},
        TextCase{"parse_u8_largest", u8, "255", "255"}, TextCase{"parse_u8_overflow", u8, "256", "none"},
        TextCase{"parse_u8_one_plus", u8, "+5", "5"}, TextCase{"parse_u8_two_plus", u8, "++5", "none"},
        TextCase{"parse_u8_plus_alone", u8, "+", "none"}, TextCase{"parse_u8_minus", u8, "-0", "none"},
        TextCase{"parse_u8_spaces", u8, " 5", "none"},
        TextCase{"parse_u16_hex_either_case", u16_hex, "aBcD", "43981"},
        TextCase{"parse_u16_hex_overflow", u16_hex, "10000", "none"},
        TextCase{"parse_u16_hex_prefix", u16_hex, "0x1", "none"},
        TextCase{"parse_u32_largest", u32, "4294967295", "4294967295"},
        TextCase{"parse_u32_overflow", u32, "4294967296", "none"},
        TextCase{"parse_u32_not_hex", u32, "1A", "none"},
        TextCase{"parse_u32_not_a_fraction", u32, "1.5", "none"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
