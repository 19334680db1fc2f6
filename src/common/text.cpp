#include "common/text.hpp"

#include <algorithm>

namespace text {
namespace {

// How a UTF-8 sequence that starts with a lead byte goes on: its length, and the range its
// second byte must fall in. The narrowed ranges are what rules out overlong forms (E0, F0),
// surrogates (ED) and code points beyond U+10FFFF (F4); later bytes are always 80 to BF.
struct Lead {
  std::size_t length = 0;  // 0: the byte starts no sequence
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

char upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    const Decoded first = decode_first(text);
    if (!first.valid || !is_white_space(first.code)) break;
    text.remove_prefix(first.length);
  }
  return text;
}

}  // namespace

Decoded decode_first(std::string_view bytes) {
  const auto b = static_cast<unsigned char>(bytes.front());
  if (b < 0x80) return {b, 1, true};
  const Lead lead = lead_of(b);
  if (lead.length == 0) return {};
  char32_t code = b & (0x7F >> lead.length);
  unsigned char low = lead.low;
  unsigned char high = lead.high;
  for (std::size_t taken = 1; taken < lead.length; ++taken) {
    if (taken >= bytes.size()) return {kReplacement, taken, false};
    const auto c = static_cast<unsigned char>(bytes[taken]);
    if (c < low || c > high) return {kReplacement, taken, false};
    code = (code << 6) | (c & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {code, lead.length, true};
}

std::u32string decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Decoded next = decode_first(bytes);
    out += next.code;
    bytes.remove_prefix(next.length);
  }
  return out;
}

void append_utf8(std::string& out, char32_t code) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = kReplacement;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string encode(std::u32string_view characters) {
  std::string out;
  out.reserve(characters.size());
  for (const char32_t c : characters) append_utf8(out, c);
  return out;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Decoded next = decode_first(bytes);
    if (next.valid)
      out.append(bytes.substr(0, next.length));
    else
      append_utf8(out, kReplacement);
    bytes.remove_prefix(next.length);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Decoded next = decode_first(bytes);
    if (!next.valid) return false;
    bytes.remove_prefix(next.length);
  }
  return true;
}

std::string_view first_characters(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t count = 0; count < n && end < text.size(); ++count)
    end += decode_first(text.substr(end)).length;
  return text.substr(0, end);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

std::string_view trim_end(std::string_view text) {
  // Walking forward keeps the reading of ill-formed bytes the same as from the start: a
  // character's bytes are never taken apart from its end.
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Decoded next = decode_first(text.substr(at));
    at += next.length;
    if (!next.valid || !is_white_space(next.code)) end = at;
  }
  return text.substr(0, end);
}

std::u32string_view trim(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.front())) text.remove_prefix(1);
  return trim_end(text);
}

std::u32string_view trim_end(std::u32string_view text) {
  while (!text.empty() && is_white_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_blank(std::string_view text) {
  return trim_start(text).empty();
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_ascii_digit);
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), upper_ascii);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string upper_hex(std::uint64_t value, std::size_t digits) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string out;
  do {
    out += kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  if (out.size() < digits) out.append(digits - out.size(), '0');
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<std::uint64_t> parse_digits(std::string_view digits, unsigned base, std::uint64_t max) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(digit);
    if (d > max || value > (max - d) / base) return std::nullopt;
    value = value * base + d;
  }
  return value;
}

}  // namespace text
