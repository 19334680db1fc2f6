#include "common/enum_texts.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace lamps {

enum class Colour { Red, Amber, Green };

std::span<const std::string_view> texts_of(Colour) {
  static constexpr std::array<std::string_view, 3> kTexts = {"red", "amber", "green"};
  return kTexts;
}

}  // namespace lamps

namespace {

using lamps::Colour;

struct Named {
  Colour value;
  std::string_view text;
};

constexpr Named kNamed[] = {{Colour::Red, "red"}, {Colour::Amber, "amber"}, {Colour::Green, "green"}};

TEST(EnumTexts, EveryValueHasItsTextAndBack) {
  for (const auto& [value, text] : kNamed) {
    EXPECT_EQ(enums::text_of(value), text);
    EXPECT_EQ(enums::from_text<Colour>(text), value) << text;
  }
}

TEST(EnumTexts, OnlyTheExactTextNamesAValue) {
  for (const std::string_view text : {"Red", "RED", " red", "red ", "", "blue", "re"})
    EXPECT_EQ(enums::from_text<Colour>(text), std::nullopt) << '"' << text << '"';
}

TEST(EnumChoice, KeepsTheValueOfItsTextOrTheTextItself) {
  for (const auto& [value, text] : kNamed) {
    const enums::Choice<Colour> choice{std::string(text)};
    EXPECT_EQ(choice.value(), value) << text;
    EXPECT_EQ(choice.text(), text);
    EXPECT_EQ(choice, enums::Choice<Colour>(value)) << text;
  }
  for (const std::string_view text : {"Red", "red ", "", "blue"}) {
    const enums::Choice<Colour> choice{std::string(text)};
    EXPECT_EQ(choice.value(), std::nullopt) << '"' << text << '"';
    EXPECT_EQ(choice.text(), text);
    EXPECT_NE(choice, enums::Choice<Colour>(Colour::Red)) << '"' << text << '"';
  }
  EXPECT_NE(enums::Choice<Colour>(std::string("blue")), enums::Choice<Colour>(std::string("Blue")));
}

}  // namespace
