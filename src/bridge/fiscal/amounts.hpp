#pragma once
// Money and quantities as printers write them: hundredths read from and written as
// "units,hundredths" text, and quantities with the decimal separator a printer expects.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fiscal {

// Hundredths as units, `separator` and two digits, "-" first when negative:
// (2300, ',') -> "23,00", (-5, '.') -> "-0.05".
std::string decimal_text(std::int64_t hundredths, char separator);

// "23,5" -> 2350: digits, optionally "," and at most two digits; white space around.
std::optional<std::int64_t> parse_amount(std::string_view text);

// "1.500" -> "1,5": a quantity with "." written with "," and without trailing zeros; at most
// five fraction digits.
std::optional<std::string> decimal_comma(std::string_view text);

// A quantity written with `separator` instead of "." and without trailing fraction zeros
// ("1.500" -> "1" `separator` "5"); none unless, white space around it aside, it is digits,
// optionally "." and digits, with at most `max_fraction` fraction digits once the zeros are gone.
std::optional<std::string> quantity_with(std::string_view text, char separator, std::size_t max_fraction);

}  // namespace fiscal
