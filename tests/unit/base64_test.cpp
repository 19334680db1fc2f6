#include "bridge/base64.hpp"

#include <random>

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

struct DecodeCase {
  const char* text;
  bool accepted;
  const char* decoded = "";  // when accepted
};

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
    testing::Values(DecodeCase{"", true, ""}, DecodeCase{"Zg==", true, "f"}, DecodeCase{"Zm8=", true, "fo"},
                    DecodeCase{"Zm9v", true, "foo"}, DecodeCase{"Zm9vYg==", true, "foob"},
                    DecodeCase{"Zm9vYmE=", true, "fooba"}, DecodeCase{"Zm9vYmFy", true, "foobar"},
                    DecodeCase{"+/+/", true, "\xFB\xFF\xBF"},
                    // missing or extra padding
                    DecodeCase{"Zg", false}, DecodeCase{"Zg=", false}, DecodeCase{"Zm8", false},
                    DecodeCase{"Zg===", false}, DecodeCase{"Zm9v====", false}, DecodeCase{"Z===", false},
                    DecodeCase{"====", false}, DecodeCase{"Zg==Zg==", false}, DecodeCase{"Z=g=", false},
                    // bits left over in the last symbol
                    DecodeCase{"Zh==", false}, DecodeCase{"Zm9=", false}, DecodeCase{"Zm9vYh==", false},
                    // characters outside the alphabet, white space included
                    DecodeCase{"Zm9v\nYmFy", false}, DecodeCase{"Zm9vYmFy\n", false},
                    DecodeCase{" Zm9vYmFy", false}, DecodeCase{"Zm 9", false}, DecodeCase{"Zm9v\r\n", false},
                    DecodeCase{"Zm-_", false}, DecodeCase{"Zm9*", false}, DecodeCase{"Zm\xC3\xA9", false}));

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
