#include "bridge/base64.hpp"

#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

std::vector<std::uint8_t> plain(const base64::Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> random_bytes(std::size_t length, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> data(length);
  for (auto& b : data) b = static_cast<std::uint8_t>(byte(random));
  return data;
}

// Six bits at a time, the slow and obvious way: the yardstick for the decoder's fast paths.
std::vector<std::uint8_t> decode_bit_by_bit(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
    }
  }
  return out;
}

struct DecodeCase {
  const char* name;
  std::string text;
  bool accepted;
  std::string decoded = "";  // when accepted
};

// Failure messages name the case, not its bytes.
void PrintTo(const DecodeCase& c, std::ostream* out) {
  *out << c.name;
}

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, AcceptsOnlyCanonicalText) {
  const auto& c = GetParam();
  const auto result = base64::decode(c.text);
  ASSERT_EQ(result.has_value(), c.accepted) << '"' << c.text << '"';
  if (c.accepted) {
    EXPECT_EQ(plain(*result), bytes_of(c.decoded));
  }
}

std::string case_name(const testing::TestParamInfo<DecodeCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Decode,
    testing::Values(DecodeCase{"Empty", "", true, ""}, DecodeCase{"OneByte", "Zg==", true, "f"},
                    DecodeCase{"TwoBytes", "Zm8=", true, "fo"}, DecodeCase{"ThreeBytes", "Zm9v", true, "foo"},
                    DecodeCase{"FourBytes", "Zm9vYg==", true, "foob"},
                    DecodeCase{"FiveBytes", "Zm9vYmE=", true, "fooba"},
                    DecodeCase{"SixBytes", "Zm9vYmFy", true, "foobar"},
                    DecodeCase{"PlusAndSlash", "+/+/", true, "\xFB\xFF\xBF"},
                    // missing or extra padding
                    DecodeCase{"UnpaddedOneByte", "Zg", false}, DecodeCase{"ShortPadding", "Zg=", false},
                    DecodeCase{"UnpaddedTwoBytes", "Zm8", false}, DecodeCase{"ExtraPadding", "Zg===", false},
                    DecodeCase{"PaddingGroup", "Zm9v====", false}, DecodeCase{"ThreePads", "Z===", false},
                    DecodeCase{"OnlyPadding", "====", false}, DecodeCase{"PaddingInside", "Zg==Zg==", false},
                    DecodeCase{"PadBetweenSymbols", "Z=g=", false},
                    // bits left over in the last symbol
                    DecodeCase{"LeftoverAfterOneByte", "Zh==", false},
                    DecodeCase{"LeftoverAfterTwoBytes", "Zm9=", false},
                    DecodeCase{"LeftoverAfterFourBytes", "Zm9vYh==", false},
                    // characters outside the alphabet, white space included
                    DecodeCase{"LineBreakInside", "Zm9v\nYmFy", false},
                    DecodeCase{"LineBreakAtEnd", "Zm9vYmFy\n", false},
                    DecodeCase{"LeadingSpace", " Zm9vYmFy", false}, DecodeCase{"SpaceInside", "Zm 9", false},
                    DecodeCase{"CarriageReturnLineFeed", "Zm9v\r\n", false},
                    DecodeCase{"UrlSafeAlphabet", "Zm-_", false}, DecodeCase{"Star", "Zm9*", false},
                    DecodeCase{"NonAscii", "Zm\xC3\xA9", false},
                    // the same faults deep inside a long text, where the decoder takes many
                    // characters per step
                    DecodeCase{"LongText", std::string(400, 'A') + "Zm9v", true, std::string(300, '\0') + "foo"},
                    DecodeCase{"LongPaddingInside", std::string(200, 'A') + "Zg==" + std::string(200, 'A'), false},
                    DecodeCase{"LongLineBreakInside", std::string(76, 'A') + "\n" + std::string(75, 'A'), false},
                    DecodeCase{"LongSpaceInside", std::string(100, 'A') + " " + std::string(99, 'A'), false},
                    DecodeCase{"LongNulInside", std::string(100, 'A') + std::string(1, '\0') + std::string(99, 'A'),
                               false},
                    DecodeCase{"LongUrlSafeInside", std::string(64, 'A') + "-_" + std::string(62, 'A'), false},
                    DecodeCase{"LongHighByteInside", std::string(33, 'A') + "\xFF" + std::string(30, 'A'), false},
                    DecodeCase{"LongLeftoverBits", std::string(396, 'A') + "Zh==", false},
                    DecodeCase{"LongUnpadded", std::string(396, 'A') + "Zg", false},
                    DecodeCase{"LongMissingPadding", std::string(399, 'A'), false}),
    case_name);

TEST(Decode, KeepsZeroBytes) {
  const auto result = base64::decode("AAAA");
  ASSERT_TRUE(result);
  EXPECT_EQ(plain(*result), std::vector<std::uint8_t>(3, 0));
}

TEST(Decode, NamesTheOffsetOfABadCharacter) {
  const auto result = base64::decode("Zm9vYm!y");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("offset 6"), std::string::npos) << result.error();
}

// Every byte value at every place of the first blocks of a long text, and near its end: the
// text is accepted exactly when the byte is in the alphabet, then decodes as it should, and a
// refusal names the byte's own offset.
TEST(Decode, RefusesEveryCharacterOutsideTheAlphabetWherever) {
  const std::string valid = base64::encode(random_bytes(300, 17811));  // 400 characters, no padding
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < 96; ++i) places.push_back(i);
  for (std::size_t i = 330; i < valid.size(); ++i) places.push_back(i);
  for (const std::size_t place : places) {
    for (int value = 0; value < 256; ++value) {
      // "=" in the last two places is padding, whose rules the table above checks.
      if (value == '=' && place >= valid.size() - 2) continue;
      std::string text = valid;
      text[place] = static_cast<char>(value);
      const bool in_alphabet = kAlphabet.find(static_cast<char>(value)) != std::string_view::npos;
      const auto result = base64::decode(text);
      ASSERT_EQ(result.has_value(), in_alphabet) << "byte " << value << " at " << place;
      if (in_alphabet) {
        ASSERT_EQ(plain(*result), decode_bit_by_bit(text)) << "byte " << value << " at " << place;
      } else {
        ASSERT_NE(result.error().find("offset " + std::to_string(place)), std::string::npos)
            << result.error() << " for byte " << value << " at " << place;
      }
    }
  }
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
  std::uint32_t seed = 20261213;
  for (std::size_t length : {0, 1, 2, 3, 4, 5, 6, 7, 8, 23, 24, 25, 31, 32, 33, 47, 48, 49, 63, 64, 65, 1000,
                             1001, 1002, 2097152}) {
    const auto data = random_bytes(length, seed++);
    const std::string text = base64::encode(data);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    const auto decoded = base64::decode(text);
    ASSERT_TRUE(decoded) << length << ": " << decoded.error();
    EXPECT_EQ(plain(*decoded), data) << length;
    EXPECT_EQ(plain(*decoded), decode_bit_by_bit(text)) << length;
  }
}

}  // namespace
