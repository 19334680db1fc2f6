#include "bridge/fiscal/posnet_frame.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <span>

#include <boost/crc.hpp>

#include "bridge/fiscal/helpers.hpp"

namespace posnet {
namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kTab = 0x09;
// STX, an empty command is impossible, but "#", four digits and ETX are always there.
constexpr std::size_t kMinFrame = 8;

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_space(char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal number of type T, with at most one leading "+".
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool valid_value_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b == 0x0A || (b >= 0x20 && b != 0x7F);
}

Result<void, FrameError> append_field(std::string& body, const Field& field) {
  if (field.name.size() != 2 || !is_alnum(field.name[0]) || !is_alnum(field.name[1])) {
    return fail(FrameError::IllegalByte);
  }
  if (field.value.empty()) return fail(FrameError::EmptyField);
  for (char c : field.value) {
    if (!valid_value_byte(c)) return fail(FrameError::IllegalByte);
  }
  body += field.name;
  body += field.value;
  body += kTab;
  return {};
}

// Adds one piece of a reply body to the frame; false when the piece is malformed.
bool take_piece(PosnetFrame& frame, std::string_view piece) {
  if (piece.front() == '?') {
    frame.error = parse_decimal<std::uint32_t>(field_text(piece));
    return frame.error.has_value();
  }
  if (piece.front() == '@') {
    frame.token = parse_decimal<std::uint16_t>(field_text(piece));
    return frame.token.has_value();
  }
  if (piece.size() == 1) return false;
  const auto digits = piece.substr(2);
  if (frame.command == "ERR" && piece.starts_with("er") && !digits.empty() &&
      digits.find_first_not_of("0123456789") == std::string_view::npos) {
    // Beyond u32 the number means nothing to us; the reply still counts as an error reply.
    frame.error = parse_decimal<std::uint32_t>(digits);
    return true;
  }
  frame.fields.push_back({utf8_lossy(piece.substr(0, 2)), std::string(piece.substr(2))});
  return true;
}

// Length of the UTF-8 sequence that starts with `lead`, and the allowed range of its second
// byte (the ranges that rule out overlong forms, surrogates and values above U+10FFFF).
struct Lead {
  int length;
  unsigned char low, high;
};

std::optional<Lead> utf8_lead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return Lead{2, 0x80, 0xBF};
  if (b == 0xE0) return Lead{3, 0xA0, 0xBF};
  if (b == 0xED) return Lead{3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return Lead{3, 0x80, 0xBF};
  if (b == 0xF0) return Lead{4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return Lead{4, 0x80, 0xBF};
  if (b == 0xF4) return Lead{4, 0x80, 0x8F};
  return std::nullopt;
}

}  // namespace

std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<char32_t>(b);
      ++i;
      continue;
    }
    const auto lead = utf8_lead(b);
    if (!lead) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a broken sequence is replaced as a whole
    // (its valid prefix), and decoding resumes at the byte that broke it.
    char32_t value = b & (0xFF >> (lead->length + 1));
    int taken = 1;
    while (taken < lead->length && i + taken < utf8.size()) {
      const auto c = static_cast<unsigned char>(utf8[i + taken]);
      const bool fits = taken == 1 ? (c >= lead->low && c <= lead->high) : (c >= 0x80 && c <= 0xBF);
      if (!fits) break;
      value = (value << 6) | (c & 0x3F);
      ++taken;
    }
    out += taken == lead->length ? value : U'\uFFFD';
    i += taken;
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  return to_utf8(code_points(bytes));
}

std::string_view frame_error_name(FrameError error) {
  switch (error) {
    case FrameError::Malformed:
      return "Malformed";
    case FrameError::BadCrc:
      return "BadCrc";
    case FrameError::IllegalByte:
      return "IllegalByte";
    case FrameError::EmptyField:
      return "EmptyField";
  }
  return "Malformed";
}

std::uint16_t crc16_xmodem(std::string_view bytes) {
  boost::crc_optimal<16, 0x1021, 0, 0, false, false> crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

Result<std::string, FrameError> build_frame(std::string_view command, const Fields& fields,
                                            std::optional<std::uint16_t> token) {
  if (command.empty()) return fail(FrameError::IllegalByte);
  for (char c : command) {
    if (c != '!' && !is_alnum(c)) return fail(FrameError::IllegalByte);
  }
  std::string body(command);
  body += kTab;
  for (const auto& field : fields) {
    if (auto added = append_field(body, field); !added) return fail(added.error());
  }
  if (token) {
    std::array<char, 8> digits{};
    std::snprintf(digits.data(), digits.size(), "@%04u", static_cast<unsigned>(*token % 10000));
    body += digits.data();
    body += kTab;
  }
  std::string frame(1, kStx);
  frame += body;
  frame += '#';
  frame += fiscal::hex4(crc16_xmodem(body));
  frame += kEtx;
  return frame;
}

Result<PosnetFrame, FrameError> parse_frame(std::string_view frame) {
  const auto n = frame.size();
  if (n < kMinFrame || frame.front() != kStx || frame.back() != kEtx || frame[n - 6] != '#') {
    return fail(FrameError::Malformed);
  }
  const auto hex = frame.substr(n - 5, 4);
  std::uint16_t crc = 0;
  const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), crc, 16);
  if (ec != std::errc() || end != hex.data() + hex.size()) {
    return fail(FrameError::Malformed);
  }
  const auto body = frame.substr(1, n - 7);
  if (crc16_xmodem(body) != crc) return fail(FrameError::BadCrc);

  const auto tab = body.find(kTab);
  PosnetFrame parsed;
  parsed.command = utf8_lossy(body.substr(0, tab));
  if (parsed.command.empty()) return fail(FrameError::Malformed);
  if (tab == std::string_view::npos) return parsed;
  auto rest = body.substr(tab + 1);
  while (!rest.empty()) {
    const auto next = rest.find(kTab);
    const auto piece = rest.substr(0, next);
    if (!piece.empty() && !take_piece(parsed, piece)) return fail(FrameError::Malformed);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }
  return parsed;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string field_text(std::string_view piece) {
  if (piece.empty()) return {};
  std::u32string text = code_points(piece.substr(1));
  const auto first = std::find_if_not(text.begin(), text.end(), is_white_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_white_space).base();
  return first < last ? to_utf8(std::u32string_view(&*first, last - first)) : std::string();
}

std::optional<std::string> PosnetFrame::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name != name) continue;
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(f.value.data()), f.value.size());
    return std::string(trim(fiscal::decode_text(fiscal::CodePage::Cp1250, bytes)));
  }
  return std::nullopt;
}

std::optional<std::uint32_t> PosnetFrame::field_u32(std::string_view name) const {
  const auto text = field(name);
  if (!text) return std::nullopt;
  return parse_decimal<std::uint32_t>(*text);
}

}  // namespace posnet
