#include "bridge/base64.hpp"

#include <random>

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

struct DecodeCase {
  const char* name;
  const char* text;
  bool accepted;
  const char* decoded = "";  // when accepted
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, AcceptsOnlyCanonicalText) {
  const auto& c = GetParam();
  const auto result = base64::decode(c.text);
  ASSERT_EQ(result.has_value(), c.accepted) << '"' << c.text << '"';
  if (c.accepted) {
    EXPECT_EQ(*result, bytes_of(c.decoded));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Decode,
    testing::Values(
        DecodeCase{"empty", "", true, ""}, DecodeCase{"one_byte", "Zg==", true, "f"},
        DecodeCase{"two_bytes", "Zm8=", true, "fo"}, DecodeCase{"three_bytes", "Zm9v", true, "foo"},
        DecodeCase{"four_bytes", "Zm9vYg==", true, "foob"},
        DecodeCase{"five_bytes", "Zm9vYmE=", true, "fooba"},
        DecodeCase{"six_bytes", "Zm9vYmFy", true, "foobar"},
        DecodeCase{"plus_and_slash", "+/+/", true, "\xFB\xFF\xBF"},
        // missing or extra padding
        DecodeCase{"one_byte_unpadded", "Zg", false}, DecodeCase{"one_byte_half_padded", "Zg=", false},
        DecodeCase{"two_bytes_unpadded", "Zm8", false}, DecodeCase{"one_byte_overpadded", "Zg===", false},
        DecodeCase{"padding_group_after_data", "Zm9v====", false},
        DecodeCase{"three_padding_symbols", "Z===", false}, DecodeCase{"only_padding", "====", false},
        DecodeCase{"padding_in_the_middle", "Zg==Zg==", false},
        DecodeCase{"padding_between_symbols", "Z=g=", false},
        // bits left over in the last symbol
        DecodeCase{"one_byte_leftover_bits", "Zh==", false},
        DecodeCase{"two_bytes_leftover_bits", "Zm9=", false},
        DecodeCase{"four_bytes_leftover_bits", "Zm9vYh==", false},
        // characters outside the alphabet, white space included
        DecodeCase{"line_feed_inside", "Zm9v\nYmFy", false},
        DecodeCase{"line_feed_after", "Zm9vYmFy\n", false}, DecodeCase{"space_before", " Zm9vYmFy", false},
        DecodeCase{"space_inside", "Zm 9", false}, DecodeCase{"line_break_after", "Zm9v\r\n", false},
        DecodeCase{"url_alphabet", "Zm-_", false}, DecodeCase{"asterisk", "Zm9*", false},
        DecodeCase{"letter_outside_ascii", "Zm\xC3\xA9", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, KeepsZeroBytes) {
  const auto result = base64::decode("AAAA");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::vector<std::uint8_t>(3, 0));
}

TEST(Decode, NamesTheOffsetOfABadCharacter) {
  const auto result = base64::decode("Zm9vYm!y");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("offset 6"), std::string::npos) << result.error();
}

TEST(Encode, PadsToFullGroups) {
  EXPECT_EQ(base64::encode({}), "");
  EXPECT_EQ(base64::encode(bytes_of("f")), "Zg==");
  EXPECT_EQ(base64::encode(bytes_of("fo")), "Zm8=");
  EXPECT_EQ(base64::encode(bytes_of("foo")), "Zm9v");
  EXPECT_EQ(base64::encode(bytes_of("foobar")), "Zm9vYmFy");
  EXPECT_EQ(base64::encode(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(RoundTrip, RandomDataOfManyLengths) {
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t length : {0, 1, 2, 3, 4, 5, 6, 7, 8, 63, 64, 65, 1000, 1001, 1002, 2097152}) {
    std::vector<std::uint8_t> data(length);
    for (auto& b : data) b = static_cast<std::uint8_t>(byte(random));
    const std::string text = base64::encode(data);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    const auto decoded = base64::decode(text);
    ASSERT_TRUE(decoded) << length << ": " << decoded.error();
    EXPECT_EQ(*decoded, data) << length;
  }
}

}  // namespace
