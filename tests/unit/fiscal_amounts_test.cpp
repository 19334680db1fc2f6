// Amounts and quantities read from and written as printers' decimal texts.

#include "bridge/fiscal/amounts.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

TEST(ParseAmount, ReadsUnitsAndUpToTwoHundredths) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"23", 2300},
      {"23,5", 2350},
      {"23,05", 2305},
      {"23,", 2300},
      {" 7 ", 700},
      {"0,01", 1},
      {"007", 700},
      {"23.5", std::nullopt},
      {"-5", std::nullopt},
      {",5", std::nullopt},
      {"8,500", std::nullopt},
      {"", std::nullopt},
      {"1,2,3", std::nullopt},
      {"+5", std::nullopt},
      {"1 000", std::nullopt},
      {"92233720368547758,07", 9223372036854775807},
      {"92233720368547758,08", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fiscal::parse_amount(in), out) << in;
}

TEST(DecimalComma, WritesQuantitiesForPrinters) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"1", "1"},           {"2.000", "2"},           {"1.500", "1,5"},
      {"0.125", "0,125"},   {"1.12345", "1,12345"},   {" 3.10 ", "3,1"},
      {"1.", "1"},          {"1.1234500", "1,12345"}, {"1.123456", std::nullopt},
      {".5", std::nullopt}, {"1,5", std::nullopt},    {"-1", std::nullopt},
      {"", std::nullopt},   {"1.5.0", std::nullopt},  {"1.-5", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fiscal::decimal_comma(in), out) << in;
}

TEST(PrinterTexts, AmountsWithTheirSeparatorForEveryI64) {
  EXPECT_EQ(fiscal::decimal_text(1234, ','), "12,34");
  EXPECT_EQ(fiscal::decimal_text(5, '.'), "0.05");
  EXPECT_EQ(fiscal::decimal_text(0, '.'), "0.00");
  EXPECT_EQ(fiscal::decimal_text(-5, ','), "-0,05");
  EXPECT_EQ(fiscal::decimal_text(-300, '.'), "-3.00");
  EXPECT_EQ(fiscal::decimal_text(std::numeric_limits<std::int64_t>::max(), '.'), "92233720368547758.07");
  EXPECT_EQ(fiscal::decimal_text(std::numeric_limits<std::int64_t>::min(), ','), "-92233720368547758,08");
}

TEST(PrinterTexts, QuantitiesWithTheirSeparatorAndFractionLimit) {
  EXPECT_EQ(fiscal::quantity_with(" 1.500 ", '.', 6), "1.5");
  EXPECT_EQ(fiscal::quantity_with("01.50", '.', 6), "01.5");
  EXPECT_EQ(fiscal::quantity_with("2.000", ',', 5), "2");
  EXPECT_EQ(fiscal::quantity_with("0.123456", '.', 6), "0.123456");
  EXPECT_EQ(fiscal::quantity_with("0.123456", ',', 5), std::nullopt);
  EXPECT_EQ(fiscal::quantity_with("0.1234567", '.', 6), std::nullopt);
  EXPECT_EQ(fiscal::quantity_with(".5", '.', 6), std::nullopt);
  EXPECT_EQ(fiscal::quantity_with("1,5", '.', 6), std::nullopt);
}

}  // namespace
