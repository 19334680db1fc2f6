#include "bridge/fiscal/helpers.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "common/text.hpp"

namespace fiscal {
namespace {

struct PolishLetter {
  char32_t code;
  std::array<std::uint8_t, 3> bytes;  // indexed by CodePage
};

constexpr std::array<PolishLetter, 18> kLetters{{
    {U'\u0104', {0xA5, 0xA4, 0x8F}},  // Ą
    {U'\u0106', {0xC6, 0x8F, 0x95}},  // Ć
    {U'\u0118', {0xCA, 0xA8, 0x90}},  // Ę
    {U'\u0141', {0xA3, 0x9D, 0x9C}},  // Ł
    {U'\u0143', {0xD1, 0xE3, 0xA5}},  // Ń
    {U'\u00D3', {0xD3, 0xE0, 0xA3}},  // Ó
    {U'\u015A', {0x8C, 0x97, 0x98}},  // Ś
    {U'\u0179', {0x8F, 0x8D, 0xA0}},  // Ź
    {U'\u017B', {0xAF, 0xBD, 0xA1}},  // Ż
    {U'\u0105', {0xB9, 0xA5, 0x86}},  // ą
    {U'\u0107', {0xE6, 0x86, 0x8D}},  // ć
    {U'\u0119', {0xEA, 0xA9, 0x91}},  // ę
    {U'\u0142', {0xB3, 0x88, 0x92}},  // ł
    {U'\u0144', {0xF1, 0xE4, 0xA4}},  // ń
    {U'\u00F3', {0xF3, 0xA2, 0xA2}},  // ó
    {U'\u015B', {0x9C, 0x98, 0x9E}},  // ś
    {U'\u017A', {0x9F, 0xAB, 0xA6}},  // ź
    {U'\u017C', {0xBF, 0xBE, 0xA7}},  // ż
}};

// Amounts come from the page; keep a sum far beyond any real receipt from wrapping around.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

FiscalError vat_mismatch(std::string text) {
  return FiscalError(FiscalError::Kind::VatMismatch, std::move(text));
}

// Every form with its name, in the order of PaymentForm.
constexpr std::array<std::string_view, 6> kPaymentFormNames{"cash",     "card",   "voucher",
                                                            "transfer", "mobile", "other"};

}  // namespace

std::string_view payment_form_name(PaymentForm form) {
  return kPaymentFormNames[static_cast<std::size_t>(form)];
}

PaymentForm payment_form(std::string_view text) {
  for (std::size_t i = 0; i + 1 < kPaymentFormNames.size(); ++i) {
    if (text == kPaymentFormNames[i]) return static_cast<PaymentForm>(i);
  }
  return PaymentForm::Other;
}

std::string_view code_page_name(CodePage page) {
  switch (page) {
    case CodePage::Cp1250:
      return "CP1250";
    case CodePage::Cp852:
      return "CP852";
    case CodePage::Mazovia:
      return "MAZOVIA";
  }
  return "CP1250";
}

Result<void, FiscalError> check_vat_rates(const RateTexts& printer_rates, const std::vector<Line>& lines,
                                          const std::map<std::string, std::string>& job_rates) {
  for (const Line& line : lines) {
    const std::string& letter = line.letter;
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'G')
      return fail(vat_mismatch("letter " + letter));
    const auto job_rate = job_rates.find(letter);
    if (job_rate == job_rates.end())
      return fail(vat_mismatch("letter " + letter + " is not set up in Rorirevi"));
    const std::string& printer_rate = printer_rates[static_cast<std::size_t>(letter[0] - 'A')];
    if (printer_rate.empty() || printer_rate == "?" ||
        normalize_rate(printer_rate) != normalize_rate(job_rate->second)) {
      return fail(
          vat_mismatch("letter " + letter + ": printer " + printer_rate + ", Rorirevi " + job_rate->second));
    }
  }
  return {};
}

std::string normalize_rate(std::string_view text) {
  std::string_view rate = text::trim(text);
  while (rate.ends_with('%')) rate.remove_suffix(1);
  rate = text::trim(rate);
  std::string comma(rate);
  std::replace(comma.begin(), comma.end(), '.', ',');
  const auto value = parse_amount(comma);
  if (!value) return std::string(rate);
  return decimal_text(*value, ',');
}

std::string decimal_text(std::int64_t hundredths, char separator) {
  // Through unsigned, so that the most negative i64 has a magnitude too.
  const std::uint64_t magnitude =
      hundredths < 0 ? 0 - static_cast<std::uint64_t>(hundredths) : static_cast<std::uint64_t>(hundredths);
  const auto cents = static_cast<char>('0' + magnitude % 100 / 10);
  const auto last = static_cast<char>('0' + magnitude % 10);
  return (hundredths < 0 ? "-" : "") + std::to_string(magnitude / 100) + separator + cents + last;
}

bool cash_first(const NormalizedPayment& a, const NormalizedPayment& b) {
  return a.form == PaymentForm::Cash && b.form != PaymentForm::Cash;
}

std::vector<NormalizedPayment> normalize_payments(const std::vector<Payment>& payments, std::int64_t change) {
  std::vector<NormalizedPayment> sums;
  for (const Payment& payment : payments) {
    const PaymentForm form = payment_form(payment.form);
    const auto same = std::find_if(sums.begin(), sums.end(), [&](const auto& p) { return p.form == form; });
    if (same == sums.end()) {
      sums.push_back({form, payment.amount});
    } else {
      same->amount = saturating_add(same->amount, payment.amount);
    }
  }
  std::stable_sort(sums.begin(), sums.end(), cash_first);
  if (change > 0) {
    if (!sums.empty() && sums.front().form == PaymentForm::Cash) {
      sums.front().amount = saturating_add(sums.front().amount, change);
    } else {
      sums.insert(sums.begin(), {PaymentForm::Cash, change});
    }
  }
  return sums;
}

std::optional<std::int64_t> lines_total(const std::vector<Line>& lines) {
  std::int64_t sum = 0;
  for (const Line& line : lines) {
    if (__builtin_add_overflow(sum, line.total, &sum)) return std::nullopt;
  }
  return sum;
}

bool payments_fit(const Receipt& receipt) {
  // Every partial sum is bounded by the magnitudes added together.
  std::int64_t magnitude = receipt.change > 0 ? receipt.change : 0;
  for (const Payment& payment : receipt.payments) {
    if (payment.amount == std::numeric_limits<std::int64_t>::min()) return false;
    const std::int64_t size = payment.amount < 0 ? -payment.amount : payment.amount;
    if (__builtin_add_overflow(magnitude, size, &magnitude)) return false;
  }
  return true;
}

Result<std::int64_t, FiscalError> receipt_total(const Receipt& receipt) {
  const auto total = lines_total(receipt.lines);
  if (receipt.lines.empty() || !total || *total != receipt.total || !payments_fit(receipt)) {
    return fail(FiscalError(FiscalError::Kind::TotalsMismatch, "receipt lines"));
  }
  return *total;
}

Result<std::int64_t, FiscalError> checked_total(const PrinterInfo& printer, const Receipt& receipt,
                                                const Job& job) {
  if (auto rates = check_vat_rates(printer.rates, receipt.lines, job.rates); !rates)
    return fail(rates.error());
  return receipt_total(receipt);
}

PrintedReceipt printed_receipt(const std::optional<PrinterInfo>& info, std::uint32_t number) {
  return PrintedReceipt{info ? info->unique_no : std::string(), std::nullopt, number, false};
}

std::optional<std::string> valid_nip(const Receipt& receipt) {
  if (!receipt.buyer_nip || receipt.buyer_nip->size() != 10 || !text::all_ascii_digits(*receipt.buyer_nip))
    return std::nullopt;
  return receipt.buyer_nip;
}

std::optional<std::int64_t> parse_amount(std::string_view text) {
  const std::string_view amount = text::trim(text);
  const std::size_t comma = amount.find(',');
  const std::string_view units = amount.substr(0, comma);
  const std::string_view fraction = comma == std::string_view::npos ? "" : amount.substr(comma + 1);
  if (fraction.size() >= 3 || !text::all_ascii_digits(fraction)) return std::nullopt;
  const auto whole = text::parse_digits(units, 10, std::numeric_limits<std::int64_t>::max());
  if (!whole) return std::nullopt;
  auto value = static_cast<std::int64_t>(*whole);
  std::int64_t hundredths = 0;
  for (std::size_t i = 0; i < 2; ++i)
    hundredths = hundredths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  if (__builtin_mul_overflow(value, 100, &value) || __builtin_add_overflow(value, hundredths, &value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> decimal_comma(std::string_view text) {
  return quantity_with(text, ',', 5);
}

std::optional<std::string> quantity_with(std::string_view text, char separator, std::size_t max_fraction) {
  const std::string_view quantity = text::trim(text);
  const std::size_t dot = quantity.find('.');
  const std::string_view whole = quantity.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : quantity.substr(dot + 1);
  while (fraction.ends_with('0')) fraction.remove_suffix(1);
  if (whole.empty() || !text::all_ascii_digits(whole) || !text::all_ascii_digits(fraction) ||
      fraction.size() > max_fraction)
    return std::nullopt;
  if (fraction.empty()) return std::string(whole);
  return std::string(whole) + separator + std::string(fraction);
}

std::optional<CodePage> parse_code_page(std::string_view name) {
  const std::string upper = text::to_upper_ascii(text::trim(name));
  for (CodePage page : {CodePage::Cp1250, CodePage::Cp852, CodePage::Mazovia}) {
    if (upper == code_page_name(page)) return page;
  }
  return std::nullopt;
}

Bytes encode_text(CodePage page, std::string_view text) {
  Bytes out;
  out.reserve(text.size());
  for (const char32_t c : text::decode(text)) {
    if (c >= 0x20 && c <= 0x7E) {
      out.push_back(static_cast<std::uint8_t>(c));
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out.push_back(' ');
    } else {
      const auto letter =
          std::find_if(kLetters.begin(), kLetters.end(), [c](const auto& l) { return l.code == c; });
      out.push_back(letter == kLetters.end() ? '?' : letter->bytes[static_cast<std::size_t>(page)]);
    }
  }
  return out;
}

std::string decode_text(CodePage page, std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    const auto letter = std::find_if(kLetters.begin(), kLetters.end(), [&](const auto& l) {
      return l.bytes[static_cast<std::size_t>(page)] == b;
    });
    text::append_utf8(out, letter == kLetters.end() ? U'?' : letter->code);
  }
  return out;
}

std::string printable_ascii(std::string_view text, std::size_t n) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= n) break;
    if (c >= 0x21 && c <= 0x7E && c != '"') out += c;
  }
  return out;
}

}  // namespace fiscal
