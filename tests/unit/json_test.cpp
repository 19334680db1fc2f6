#include "common/json.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

struct StrictCase {
  const char* name;
  const char* text;
  bool accepted;
};

void PrintTo(const StrictCase& c, std::ostream* os) {
  *os << c.name;
}

class StrictParse : public testing::TestWithParam<StrictCase> {};

TEST_P(StrictParse, AcceptsOnlyStrictJson) {
  const auto& c = GetParam();
  EXPECT_EQ(json::parse_strict(c.text).has_value(), c.accepted) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StrictParse,
    testing::Values(StrictCase{"empty_object", "{}", true},
                    StrictCase{"json_white_space_around", " \t\r\n{} \r\n", true},
                    StrictCase{"array", "[1,2]", true}, StrictCase{"empty", "", false},
                    StrictCase{"byte_order_mark", "\xEF\xBB\xBF{}", false},
                    StrictCase{"two_values", "{} {}", false}, StrictCase{"trailing_text", "{}x", false},
                    StrictCase{"trailing_comma", "[1,]", false}, StrictCase{"line_comment", "{} // c", false},
                    StrictCase{"block_comment", "/* c */ {}", false},
                    StrictCase{"single_quotes", "{'a':1}", false}, StrictCase{"form_feed", "\f{}", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrictParse, NotesRepeatedKeysPerObject) {
  auto doc = json::parse_strict(R"({"a":1,"a":2,"o":{"b":1,"b":2,"c":3},"l":[{"d":1,"d":1}]})");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->repeated("", "a"));
  EXPECT_TRUE(doc->repeated("/o", "b"));
  EXPECT_FALSE(doc->repeated("/o", "c"));
  EXPECT_TRUE(doc->repeated("/l/0", "d"));
  EXPECT_EQ(doc->value["a"], 2);
}

TEST(StrictParse, SyntaxErrorNamesLineAndColumn) {
  auto doc = json::parse_strict("{\n  \"a\": ?\n}");
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().find("line 2"), std::string::npos) << doc.error();
  EXPECT_NE(doc.error().find("column"), std::string::npos) << doc.error();
}

TEST(StrictParse, LimitsNesting) {
  const std::string deep128 = std::string(128, '[') + std::string(128, ']');
  const std::string deep129 = std::string(129, '[') + std::string(129, ']');
  EXPECT_TRUE(json::parse_strict(deep128, {.max_depth = 128}));
  EXPECT_FALSE(json::parse_strict(deep129, {.max_depth = 128}));
}

using Type = nlohmann::json::value_t;

// What a value reads as: its nlohmann type, or refused (Type::discarded).
struct ValueCase {
  const char* name;
  std::string text;
  Type type;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.name;
}

class StrictValue : public testing::TestWithParam<ValueCase> {};

TEST_P(StrictValue, ReadsAsTheSameType) {
  const auto& c = GetParam();
  const auto doc = json::parse_strict(c.text);
  if (c.type == Type::discarded) {
    EXPECT_FALSE(doc) << doc->value.dump();
  } else {
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->value.type(), c.type);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, StrictValue,
                         testing::Values(ValueCase{"zero", "0", Type::number_unsigned},
                                         ValueCase{"minus_zero", "-0", Type::number_integer},
                                         ValueCase{"negative", "-7", Type::number_integer},
                                         ValueCase{"fraction", "17811.0", Type::number_float},
                                         ValueCase{"exponent", "1e3", Type::number_float},
                                         ValueCase{"u64_max", "18446744073709551615", Type::number_unsigned},
                                         ValueCase{"beyond_u64", "18446744073709551616", Type::number_float},
                                         ValueCase{"i64_min", "-9223372036854775808", Type::number_integer},
                                         ValueCase{"below_i64", "-9223372036854775809", Type::number_float},
                                         ValueCase{"too_large", "1e400", Type::discarded},
                                         ValueCase{"leading_zero", "01", Type::discarded},
                                         ValueCase{"ill_formed_utf8", "\"\xC3\x28\"", Type::discarded},
                                         ValueCase{"overlong_utf8", "\"\xC0\x80\"", Type::discarded},
                                         ValueCase{"encoded_surrogate", "\"\xED\xA0\x80\"", Type::discarded},
                                         ValueCase{"lone_leading_surrogate", R"("\ud800")", Type::discarded},
                                         ValueCase{"lone_trailing_surrogate", R"("\udc00")", Type::discarded},
                                         ValueCase{"surrogate_pair", R"("\ud83d\ude00")", Type::string},
                                         ValueCase{"escaped_nul", R"("\u0000")", Type::string},
                                         ValueCase{"control_character", "\"a\x01\"", Type::discarded},
                                         ValueCase{"raw_tab", "\"a\tb\"", Type::discarded},
                                         ValueCase{"nul_after_value", std::string("[1]\0", 4),
                                                   Type::discarded}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StrictParse, FloatsReadExactly) {
  for (const char* text :
       {"0.1", "123.456", "2.2250738585072014e-308", "1.7976931348623157e308", "9007199254740993.0"}) {
    const auto doc = json::parse_strict(text);
    ASSERT_TRUE(doc) << text;
    EXPECT_EQ(doc->value.get<double>(), std::strtod(text, nullptr)) << text;
  }
}

TEST(StrictParse, NotesRepeatedKeysDeepInside) {
  auto doc = json::parse_strict(R"({"a":{"b":[{"c":{"k":1,"k":{"x":2},"j":0}}]}})");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->repeated("/a/b/0/c", "k"));
  EXPECT_FALSE(doc->repeated("/a/b/0/c", "j"));
  EXPECT_EQ(doc->repeated_keys.size(), 1u);
  EXPECT_EQ(doc->value["a"]["b"][0]["c"]["k"]["x"], 2);
}

TEST(StrictParse, ReadsLongStringsAndKeys) {
  const std::string data(1 << 20, 'A');
  std::string escaped;  // escapes make the parser hand the text over in parts
  for (int i = 0; i < 2000; ++i) escaped.append(50, 'k').append("\\n");
  std::string text = R"({"data":")";
  text.append(data).append(R"(",")").append(escaped).append(R"(":")").append(escaped).append("\"}");
  auto doc = json::parse_strict(text);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->value["data"], data);
  std::string decoded;
  for (int i = 0; i < 2000; ++i) decoded.append(50, 'k').append("\n");
  EXPECT_EQ(doc->value[decoded], decoded);
}

TEST(StrictParse, ErrorNamesWhereTheParserStopped) {
  for (const auto& [text, where] :
       {std::pair{"{} x", "line 1, column 4"}, std::pair{"[1,\n  ]", "line 2, column 3"},
        std::pair{"[\n1\n", "line 3, column 1"}}) {
    const auto doc = json::parse_strict(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_NE(doc.error().find(where), std::string::npos) << doc.error();
  }
}

TEST(StrictParse, BoundsNestingWithoutAnExplicitLimit) {
  const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(json::parse_strict(nested(1000)));
  EXPECT_FALSE(json::parse_strict(nested(100000)));
}

TEST(StrictParse, PointerEscapesKeys) {
  EXPECT_EQ(json::child_pointer("/a", "b/c~d"), "/a/b~1c~0d");
}

}  // namespace
