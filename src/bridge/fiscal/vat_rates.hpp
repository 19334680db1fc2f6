#pragma once
// The VAT-rate check that keeps a receipt from being printed with rates other than the page's,
// and the one form in which a printer's and the page's rate texts are compared.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/fiscal/fiscal.hpp"
#include "bridge/fiscal/job.hpp"
#include "common/result.hpp"

namespace fiscal {

// Every receipt line's letter must be "A" to "G", set up in the job's rates, and equal (after
// normalize_rate) to the printer's rate for it. The first failing line gives VatMismatch.
Result<void, FiscalError> check_vat_rates(const RateTexts& printer_rates, const std::vector<Line>& lines,
                                          const std::map<std::string, std::string>& job_rates);

// A rate as "units,hundredths" ("23%", "23.0" and " 23,00 " all give "23,00"); a text that
// is no amount ("zw", "=") is only trimmed and stripped of trailing "%".
std::string normalize_rate(std::string_view text);

}  // namespace fiscal
