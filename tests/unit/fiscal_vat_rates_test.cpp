// The VAT-rate check before a receipt and the rate texts it compares.

#include "bridge/fiscal/vat_rates.hpp"

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

fiscal::Line line(std::string letter) {
  fiscal::Line l;
  l.name = "item";
  l.quantity = "1";
  l.letter = std::move(letter);
  return l;
}

fiscal::RateTexts printer_rates(std::string a, std::string b = "8,00") {
  return {a, b, "5,00", "0,00", "", "?", "?"};
}

struct VatCase {
  const char* name;
  fiscal::RateTexts printer;
  std::vector<std::string> letters;
  std::map<std::string, std::string> job;
  std::optional<std::string> failure;
};

void PrintTo(const VatCase& c, std::ostream* out) {
  *out << c.name;
}

class CheckVatRates : public testing::TestWithParam<VatCase> {};

TEST_P(CheckVatRates, ComparesEveryUsedLetter) {
  const VatCase& c = GetParam();
  std::vector<fiscal::Line> lines;
  for (const auto& letter : c.letters) lines.push_back(line(letter));
  auto r = fiscal::check_vat_rates(c.printer, lines, c.job);
  if (!c.failure) {
    EXPECT_TRUE(r) << r.error().text();
    return;
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), fiscal::FiscalError::Kind::VatMismatch);
  EXPECT_EQ(r.error().text(), *c.failure);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckVatRates,
    testing::Values(
        VatCase{"no_lines", printer_rates("?"), {}, {}, std::nullopt},
        VatCase{"lower_case_letter", printer_rates("23,00"), {"a"}, {{"a", "23"}}, "letter a"},
        VatCase{"two_letters", printer_rates("23,00"), {"AB"}, {{"AB", "23"}}, "letter AB"},
        VatCase{"letter_h", printer_rates("23,00"), {"H"}, {{"H", "23"}}, "letter H"},
        VatCase{"not_set_up",
                printer_rates("23,00"),
                {"A", "B"},
                {{"A", "23"}},
                "letter B is not set up in Rorirevi"},
        VatCase{"no_job_rates", printer_rates("23,00"), {"A"}, {}, "letter A is not set up in Rorirevi"},
        VatCase{"percent_matches", printer_rates("23,00"), {"A"}, {{"A", "23%"}}, std::nullopt},
        VatCase{"printer_question_mark",
                printer_rates("?"),
                {"A"},
                {{"A", "23%"}},
                "letter A: printer ?, Rorirevi 23%"},
        VatCase{"printer_empty", printer_rates(""), {"A"}, {{"A", "23"}}, "letter A: printer , Rorirevi 23"},
        VatCase{"rates_differ",
                printer_rates("8,00"),
                {"A"},
                {{"A", "8.5"}},
                "letter A: printer 8,00, Rorirevi 8.5"},
        VatCase{"equal_signs", printer_rates("="), {"A"}, {{"A", "="}}, std::nullopt},
        VatCase{"exempt_case_counts",
                printer_rates("zw"),
                {"A"},
                {{"A", "ZW"}},
                "letter A: printer zw, Rorirevi ZW"},
        VatCase{"first_failing_line_decides",
                printer_rates("23,00", "?"),
                {"A", "B", "x"},
                {{"A", "23"}, {"B", "8"}},
                "letter B: printer ?, Rorirevi 8"},
        VatCase{
            "unused_letters_not_looked_at", printer_rates("23,00", "?"), {"A"}, {{"A", "23"}}, std::nullopt}),
    [](const testing::TestParamInfo<VatCase>& info) { return std::string(info.param.name); });

TEST(NormalizeRate, WritesAmountsWithTwoHundredths) {
  const std::pair<const char*, const char*> cases[] = {
      {"23", "23,00"},
      {"23%", "23,00"},
      {" 23 % ", "23,00"},
      {"23.0", "23,00"},
      {"23,00", "23,00"},
      {"8.5", "8,50"},
      {"0", "0,00"},
      {"5,5", "5,50"},
      {"zw", "zw"},
      {"=", "="},
      {"23.001", "23.001"},
      {" zw %% ", "zw"},
      {"7,05", "7,05"},
      {"\u00a023\u00a0", "23,00"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fiscal::normalize_rate(in), out) << in;
}

}  // namespace
