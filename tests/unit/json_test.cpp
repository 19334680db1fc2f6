#include "bridge/json.hpp"

#include <gtest/gtest.h>

namespace {

struct StrictCase {
  const char* text;
  bool accepted;
};

class StrictParse : public testing::TestWithParam<StrictCase> {};

TEST_P(StrictParse, AcceptsOnlyStrictJson) {
  const auto& c = GetParam();
  EXPECT_EQ(json::parse_strict(c.text).has_value(), c.accepted) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Texts, StrictParse,
                         testing::Values(StrictCase{"{}", true}, StrictCase{" \t\r\n{} \r\n", true},
                                         StrictCase{"[1,2]", true}, StrictCase{"", false},
                                         StrictCase{"\xEF\xBB\xBF{}", false}, StrictCase{"{} {}", false},
                                         StrictCase{"{}x", false}, StrictCase{"[1,]", false},
                                         StrictCase{"{} // c", false}, StrictCase{"/* c */ {}", false},
                                         StrictCase{"{'a':1}", false}, StrictCase{"\f{}", false}));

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

TEST(StrictParse, PointerEscapesKeys) {
  EXPECT_EQ(json::child_pointer("/a", "b/c~d"), "/a/b~1c~0d");
}

}  // namespace
