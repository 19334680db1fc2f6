#pragma once
// Pure routines the fiscal printer drivers share: the VAT-rate check before a receipt,
// rate and payment normalisation, the buyer NIP check, decimal texts for amounts and
// quantities, and the code pages printers use for Polish text.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/fiscal/fiscal.hpp"
#include "bridge/fiscal/job.hpp"
#include "common/result.hpp"

namespace fiscal {

enum class CodePage : std::uint8_t { Cp1250 = 0, Cp852 = 1, Mazovia = 2 };

// "CP1250", "CP852", "MAZOVIA".
std::string_view code_page_name(CodePage page);

// Every receipt line's letter must be "A" to "G", set up in the job's rates, and equal (after
// normalize_rate) to the printer's rate for it. The first failing line gives VatMismatch.
Result<void, FiscalError> check_vat_rates(const RateTexts& printer_rates, const std::vector<Line>& lines,
                                          const std::map<std::string, std::string>& job_rates);

// A rate as "units,hundredths" ("23%", "23.0" and " 23,00 " all give "23,00"); a text that
// is no amount ("zw", "=") is only trimmed and stripped of trailing "%".
std::string normalize_rate(std::string_view text);

// The payment forms printers know by name; any other form a page sends is Other.
enum class PaymentForm { Cash, Card, Voucher, Transfer, Mobile, Other };

// "cash", "card", "voucher", "transfer", "mobile" or "other".
std::string_view payment_form_name(PaymentForm form);

// The form a page's payment text names, exactly (case-sensitive); Other for any other text.
PaymentForm payment_form(std::string_view text);

struct NormalizedPayment {
  PaymentForm form = PaymentForm::Other;
  std::int64_t amount = 0;
  bool operator==(const NormalizedPayment&) const = default;
};

// Orders a "cash" entry before every other; all others are equal.
bool cash_first(const NormalizedPayment& a, const NormalizedPayment& b);

// Payments summed per form (unknown forms as "other") in order of first appearance, cash
// first; a positive change is added to cash, since the printer prints the cash handed over.
std::vector<NormalizedPayment> normalize_payments(const std::vector<Payment>& payments, std::int64_t change);

// The sum of the lines' totals; none when it leaves i64 (amounts come from the page).
std::optional<std::int64_t> lines_total(const std::vector<Line>& lines);

// Whether every sum normalize_payments forms (per form, with the change) stays inside i64,
// so that the printed payments are the page's and not clamped ones.
bool payments_fit(const Receipt& receipt);

// The sum of the receipt's lines, checked before anything is printed: the receipt has lines,
// they add up to its total, and its payments can be summed; otherwise TotalsMismatch
// "receipt lines".
Result<std::int64_t, FiscalError> receipt_total(const Receipt& receipt);

// The receipt's total once it passed check_vat_rates against the printer's rates and
// receipt_total: what every driver checks before it opens a receipt.
Result<std::int64_t, FiscalError> checked_total(const PrinterInfo& printer, const Receipt& receipt,
                                                const Job& job);

// A receipt the printer printed with this number, under the unique number of `info` (empty
// while the printer has not told it).
PrintedReceipt printed_receipt(const std::optional<PrinterInfo>& info, std::uint32_t number);

// Hundredths as units, `separator` and two digits, "-" first when negative:
// (2300, ',') -> "23,00", (-5, '.') -> "-0.05".
std::string decimal_text(std::int64_t hundredths, char separator);

// The buyer's NIP when it is exactly ten ASCII digits.
std::optional<std::string> valid_nip(const Receipt& receipt);

// "23,5" -> 2350: digits, optionally "," and at most two digits; white space around.
std::optional<std::int64_t> parse_amount(std::string_view text);

// "1.500" -> "1,5": a quantity with "." written with "," and without trailing zeros; at most
// five fraction digits.
std::optional<std::string> decimal_comma(std::string_view text);

// A quantity written with `separator` instead of "." and without trailing fraction zeros
// ("1.500" -> "1" `separator` "5"); none unless, white space around it aside, it is digits,
// optionally "." and digits, with at most `max_fraction` fraction digits once the zeros are gone.
std::optional<std::string> quantity_with(std::string_view text, char separator, std::size_t max_fraction);

// "CP1250", "CP852" or "MAZOVIA", any letter case, white space around.
std::optional<CodePage> parse_code_page(std::string_view name);

// One byte per character: printable ASCII as itself, control characters as a space, the 18
// Polish letters in the code page, anything else "?".
Bytes encode_text(CodePage page, std::string_view text);

// ASCII bytes as themselves, the code page's Polish letters as letters, other bytes "?".
std::string decode_text(CodePage page, std::span<const std::uint8_t> bytes);

// The first n characters that are printable ASCII other than '"'; the rest is skipped.
std::string printable_ascii(std::string_view text, std::size_t n);

}  // namespace fiscal
