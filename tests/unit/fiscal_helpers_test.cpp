#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/fiscal/helpers.hpp"

namespace {

using fiscal::CodePage;
using fiscal::NormalizedPayment;
using Form = fiscal::PaymentForm;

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

TEST(NormalizePayments, SumsPerFormWithCashFirstAndChangeInCash) {
  struct Case {
    std::vector<fiscal::Payment> payments;
    std::int64_t change;
    std::vector<NormalizedPayment> expected;
  };
  const Case cases[] = {
      {{{"card", 50}, {"cash", 30}, {"gift", 10}, {"cash", 20}, {"voucher", 5}},
       15,
       {{Form::Cash, 65}, {Form::Card, 50}, {Form::Other, 10}, {Form::Voucher, 5}}},
      {{{"card", 100}}, 20, {{Form::Cash, 20}, {Form::Card, 100}}},
      {{{"card", 100}}, 0, {{Form::Card, 100}}},
      {{{"card", 100}}, -5, {{Form::Card, 100}}},
      {{}, 0, {}},
      {{{"Cash", 10}, {"mobile", 0}, {"transfer", -3}, {"bon", 2}},
       0,
       {{Form::Other, 12}, {Form::Mobile, 0}, {Form::Transfer, -3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(fiscal::normalize_payments(c.payments, c.change), c.expected);
}

TEST(NormalizePayments, CashFirstOrdersOnlyCash) {
  EXPECT_TRUE(fiscal::cash_first({Form::Cash, 1}, {Form::Card, 1}));
  EXPECT_FALSE(fiscal::cash_first({Form::Card, 1}, {Form::Cash, 1}));
  EXPECT_FALSE(fiscal::cash_first({Form::Card, 1}, {Form::Other, 1}));
  EXPECT_FALSE(fiscal::cash_first({Form::Cash, 1}, {Form::Cash, 2}));
}

TEST(PaymentForms, KnownByTheirExactNames) {
  for (const Form form : {Form::Cash, Form::Card, Form::Voucher, Form::Transfer, Form::Mobile}) {
    EXPECT_EQ(fiscal::payment_form(fiscal::payment_form_name(form)), form) << fiscal::payment_form_name(form);
  }
  EXPECT_EQ(fiscal::payment_form_name(Form::Other), "other");
  for (const char* text : {"Cash", "cash ", "gift", "other", ""})
    EXPECT_EQ(fiscal::payment_form(text), Form::Other) << text;
}

TEST(ValidNip, TakesExactlyTenDigits) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"1234563218", true},  {"123-456-32-18", false}, {"12345632181", false},
      {std::nullopt, false}, {" 1234563218", false},   {"123456321a", false},
      {"", false},
  };
  for (const auto& [nip, valid] : cases) {
    fiscal::Receipt receipt;
    receipt.buyer_nip = nip;
    EXPECT_EQ(fiscal::valid_nip(receipt), valid ? nip : std::nullopt) << nip.value_or("(none)");
  }
}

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

TEST(ParseCodePage, KnowsThreeNames) {
  const std::pair<const char*, std::optional<CodePage>> cases[] = {
      {"CP1250", CodePage::Cp1250}, {"cp852", CodePage::Cp852}, {"Mazovia", CodePage::Mazovia},
      {" CP852 ", CodePage::Cp852}, {"CP-852", std::nullopt},   {"1250", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fiscal::parse_code_page(in), out) << in;
}

device::Bytes bytes(std::initializer_list<int> values) {
  device::Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(EncodeText, OneBytePerCharacter) {
  struct Case {
    CodePage page;
    const char* text;
    device::Bytes expected;
  };
  const Case cases[] = {
      {CodePage::Mazovia, "Łódź", bytes({0x9C, 0xA2, 0x64, 0xA6})},
      {CodePage::Cp852, "Łódź", bytes({0x9D, 0xA2, 0x64, 0xAB})},
      {CodePage::Cp1250, "Łódź", bytes({0xA3, 0xF3, 0x64, 0x9F})},
      {CodePage::Cp1250, "€", bytes({'?'})},
      {CodePage::Cp1250, "a\tb\nc\x7f", bytes({'a', ' ', 'b', ' ', 'c', ' '})},
      {CodePage::Cp1250, "\u0085\u00a0", bytes({' ', '?'})},
      {CodePage::Cp1250, "é😀", bytes({'?', '?'})},
      {CodePage::Cp1250,
       "\xff"
       "a",
       bytes({'?', 'a'})},
      {CodePage::Cp852, "ĄĆĘŁŃÓŚŹŻąćęłńóśźż",
       bytes({0xA4, 0x8F, 0xA8, 0x9D, 0xE3, 0xE0, 0x97, 0x8D, 0xBD, 0xA5, 0x86, 0xA9, 0x88, 0xE4, 0xA2, 0x98,
              0xAB, 0xBE})},
      {CodePage::Mazovia, "ĄĆĘŁŃÓŚŹŻąćęłńóśźż",
       bytes({0x8F, 0x95, 0x90, 0x9C, 0xA5, 0xA3, 0x98, 0xA0, 0xA1, 0x86, 0x8D, 0x91, 0x92, 0xA4, 0xA2, 0x9E,
              0xA6, 0xA7})},
  };
  for (const Case& c : cases) EXPECT_EQ(fiscal::encode_text(c.page, c.text), c.expected) << c.text;
}

TEST(DecodeText, TakesBackThePolishLetters) {
  EXPECT_EQ(fiscal::decode_text(CodePage::Cp1250, bytes({0xA5})), "Ą");
  EXPECT_EQ(fiscal::decode_text(CodePage::Cp1250, bytes({0x80})), "?");
  EXPECT_EQ(fiscal::decode_text(CodePage::Cp1250, bytes({'O', 'K', 0x01, 0x7F})), "OK\x01\x7f");
  const std::string letters = "ĄĆĘŁŃÓŚŹŻąćęłńóśźż";
  for (CodePage page : {CodePage::Cp1250, CodePage::Cp852, CodePage::Mazovia}) {
    EXPECT_EQ(fiscal::decode_text(page, fiscal::encode_text(page, letters)), letters);
  }
}

TEST(PrintableAscii, KeepsTheFirstPrintableCharacters) {
  EXPECT_EQ(fiscal::printable_ascii(" A\"BCD", 3), "ABC");
  EXPECT_EQ(fiscal::printable_ascii("abc", 0), "");
  EXPECT_EQ(fiscal::printable_ascii("Żółw 1", 30), "w1");
  EXPECT_EQ(fiscal::printable_ascii("a\tb~\x7f", 30), "ab~");
}

TEST(CodePageName, NamesEachPage) {
  EXPECT_EQ(fiscal::code_page_name(CodePage::Cp1250), "CP1250");
  EXPECT_EQ(fiscal::code_page_name(CodePage::Cp852), "CP852");
  EXPECT_EQ(fiscal::code_page_name(CodePage::Mazovia), "MAZOVIA");
}

TEST(ReceiptSums, OverflowIsNoSum) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const auto sold = [](std::int64_t total) { return fiscal::Line{"x", "1", total, total, 0, total, "A"}; };
  EXPECT_EQ(fiscal::lines_total({}), 0);
  EXPECT_EQ(fiscal::lines_total({sold(700), sold(-50)}), 650);
  EXPECT_EQ(fiscal::lines_total({sold(kMax), sold(-1), sold(1)}), kMax);
  EXPECT_EQ(fiscal::lines_total({sold(kMax), sold(1)}), std::nullopt);
  EXPECT_EQ(fiscal::lines_total({sold(kMin), sold(-1)}), std::nullopt);

  fiscal::Receipt receipt;
  receipt.payments = {{"cash", kMax - 10}, {"card", 10}};
  EXPECT_TRUE(fiscal::payments_fit(receipt));
  receipt.change = 1;
  EXPECT_FALSE(fiscal::payments_fit(receipt));
  receipt.change = -5;  // no change is given, so none is added
  EXPECT_TRUE(fiscal::payments_fit(receipt));
  receipt.payments = {{"cash", kMin}};
  EXPECT_FALSE(fiscal::payments_fit(receipt));
  receipt.payments = {{"cash", kMax}, {"card", -1}};  // judged by magnitudes, to stay simple
  EXPECT_FALSE(fiscal::payments_fit(receipt));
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
