#pragma once
// Text as the program meets it: UTF-8 from pages, files and devices (decoded, encoded, repaired
// and checked), Unicode white space, ASCII letter case, and the unsigned numbers that devices
// and addresses write in digits. Everything here is pure and takes no lock.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacement = U'\uFFFD';

// ---- UTF-8

// One character read from the front of UTF-8 bytes. An ill-formed sequence gives U+FFFD for
// its maximal subpart: the lead byte and the continuation bytes that could still have made a
// character with it, so that reading goes on at the byte that broke the sequence (or at the
// byte after a byte that starts no sequence). That is the Unicode Standard's recommended
// practice, the one browsers and most libraries follow.
struct Decoded {
  char32_t code = kReplacement;
  std::size_t length = 1;  // bytes taken, at least one
  bool valid = false;
};

// The first character of `bytes`, which must not be empty.
Decoded decode_first(std::string_view bytes);

// The characters of `bytes`; each maximal subpart of an ill-formed sequence becomes U+FFFD.
std::u32string decode(std::string_view bytes);

// The UTF-8 form of `code`, appended to `out`. Code points that are no character (surrogates,
// beyond U+10FFFF) are appended as U+FFFD.
void append_utf8(std::string& out, char32_t code);

std::string encode(std::u32string_view characters);

// `bytes` as valid UTF-8: well-formed sequences as they are, each maximal subpart of an
// ill-formed one replaced with U+FFFD.
std::string repair_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The longest prefix of at most `n` characters (an ill-formed subpart counts as one).
std::string_view first_characters(std::string_view text, std::size_t n);

// ---- White space

// The characters with the Unicode White_Space property: ASCII's tab, line feed, vertical tab,
// form feed, carriage return and space, and 19 others such as U+0085, U+00A0 and U+3000.
bool is_white_space(char32_t c);

// Unicode white space removed at both ends (or at the end only). Ill-formed bytes are no white
// space and stay.
std::string_view trim(std::string_view text);
std::string_view trim_end(std::string_view text);
std::u32string_view trim(std::u32string_view text);
std::u32string_view trim_end(std::u32string_view text);

// Whether the text is empty or only white space.
bool is_blank(std::string_view text);

// ---- ASCII

bool is_ascii_digit(char c);
bool is_ascii_letter(char c);
// Empty text counts as all digits.
bool all_ascii_digits(std::string_view text);

// ASCII letters changed; every other byte, UTF-8 included, kept.
std::string to_upper_ascii(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The value of a hexadecimal digit in either case; -1 for any other byte.
int hex_digit_value(char c);

// `value` in hexadecimal, upper-case letters, zero-padded to at least `digits` digits.
std::string upper_hex(std::uint64_t value, std::size_t digits);

// ---- Numbers

// Digits of `base` (10, or 16 with letters in either case) and nothing else, as a number no
// larger than `max`. None for the empty text, any other byte (signs and spaces included) and a
// larger number.
std::optional<std::uint64_t> parse_digits(std::string_view digits, unsigned base = 10,
                                          std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

// A number as devices write it: at most one leading "+", then `parse_digits` within T.
template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text, unsigned base = 10) {
  if (text.starts_with('+')) text.remove_prefix(1);
  const auto value = parse_digits(text, base, std::numeric_limits<T>::max());
  if (!value) return std::nullopt;
  return static_cast<T>(*value);
}

}  // namespace text
