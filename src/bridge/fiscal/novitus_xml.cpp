#include "bridge/fiscal/novitus_xml.hpp"

#include <algorithm>
#include <cstdio>

#include <boost/crc.hpp>

#include "bridge/fiscal/amounts.hpp"
#include "bridge/fiscal/code_pages.hpp"
#include "common/text.hpp"

namespace novitus_xml {
namespace {

using text::is_white_space;

constexpr std::string_view kPacketOpen = "<packet";
constexpr std::string_view kPacketClose = "</packet>";
// A reference's ";" stands at most this many bytes after its "&".
constexpr std::size_t kReferenceReach = 10;

bool is_blank(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The character a reference body (between "&" and ";") stands for.
std::optional<char32_t> referenced(std::string_view body) {
  static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
      {"lt", U'<'}, {"gt", U'>'}, {"amp", U'&'}, {"quot", U'"'}, {"apos", U'\''}};
  for (const auto& [name, c] : kNamed) {
    if (body == name) return c;
  }
  if (!body.starts_with('#')) return std::nullopt;
  body.remove_prefix(1);
  unsigned base = 10;
  if (body.starts_with('x') || body.starts_with('X')) {
    base = 16;
    body.remove_prefix(1);
  }
  const auto code = text::parse_unsigned<std::uint32_t>(body, base);
  if (!code || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(*code);
}

struct StartTag {
  XmlElement element;
  bool has_content = false;
};

std::size_t skip_white_space(std::u32string_view text, std::size_t at) {
  while (at < text.size() && is_white_space(text[at])) ++at;
  return at;
}

// One attribute at `at`: name, "=", a quoted value. Moves `at` past the closing quote.
bool read_attribute(std::u32string_view text, std::size_t& at, XmlElement& element) {
  const auto equals = text.find(U'=', at);
  if (equals == std::u32string_view::npos) return false;
  const auto name = text::trim(text.substr(at, equals - at));
  const bool bad_name = name.empty() || std::any_of(name.begin(), name.end(), [](char32_t c) {
                          return is_white_space(c) || c == U'<' || c == U'>';
                        });
  if (bad_name) return false;
  at = skip_white_space(text, equals + 1);
  if (at >= text.size() || (text[at] != U'"' && text[at] != U'\'')) return false;
  const auto close = text.find(text[at], at + 1);
  if (close == std::u32string_view::npos) return false;
  element.attributes.emplace_back(text::encode(name),
                                  decode_entity(text::encode(text.substr(at + 1, close - at - 1))));
  at = close + 1;
  return true;
}

// The tag that starts at the "<" at `cursor.at`; the cursor ends after its "/>" or ">".
std::optional<StartTag> read_start_tag(Cursor& cursor) {
  const auto text = cursor.text;
  std::size_t at = cursor.at + 1;
  const std::size_t name_start = at;
  while (at < text.size() && !is_white_space(text[at]) && text[at] != U'/' && text[at] != U'>') ++at;
  // Document type declarations and CDATA sections are not part of the dialect.
  if (at >= text.size() || at == name_start || text[name_start] == U'!') return std::nullopt;
  StartTag tag{XmlElement(text::encode(text.substr(name_start, at - name_start))), false};
  for (;;) {
    at = skip_white_space(text, at);
    if (at >= text.size()) return std::nullopt;
    if (text.substr(at).starts_with(U"/>")) {
      tag.element.self_closing = true;
      cursor.at = at + 2;
      return tag;
    }
    if (text[at] == U'>') {
      tag.has_content = true;
      cursor.at = at + 1;
      return tag;
    }
    if (!read_attribute(text, at, tag.element)) return std::nullopt;
  }
}

// An element whose content is being read, with the raw text collected so far.
struct OpenElement {
  XmlElement element;
  std::u32string text;
};

}  // namespace

XmlElement XmlElement::empty(std::string element_name) {
  XmlElement element(std::move(element_name));
  element.self_closing = true;
  return element;
}

XmlElement& XmlElement::attr(std::string attribute_name, std::string value) & {
  attributes.emplace_back(std::move(attribute_name), std::move(value));
  return *this;
}

XmlElement&& XmlElement::attr(std::string attribute_name, std::string value) && {
  attributes.emplace_back(std::move(attribute_name), std::move(value));
  return std::move(*this);
}

std::optional<std::string> XmlElement::attribute(std::string_view attribute_name) const {
  for (const auto& [key, value] : attributes) {
    if (key == attribute_name) return value;
  }
  return std::nullopt;
}

bool XmlElement::attribute_is(std::string_view attribute_name, std::string_view value) const {
  const auto stored = attribute(attribute_name);
  return stored && text::equal_ignoring_ascii_case(text::trim(*stored), value);
}

std::string XmlElement::write() const {
  std::string out = "<" + name;
  for (const auto& [key, value] : attributes) out += " " + key + "=\"" + escape(value) + "\"";
  const std::string escaped = escape(text);
  if (children.empty() && escaped.empty() && self_closing) return out + "/>";
  out += ">";
  // Text of blanks only still reaches the printer, as one space.
  out += escaped.empty() && !text.empty() ? "&#32;" : escaped;
  for (const auto& child : children) out += child.write();
  return out + "</" + name + ">";
}

std::string normalize_text(std::string_view text) {
  std::u32string out;
  bool gap = false;
  for (const char32_t c : text::decode(text)) {
    if (is_blank(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += U' ';
    gap = false;
    out += c;
  }
  // Leading blanks are gone already; Unicode white space such as U+00A0 stays there.
  return text::encode(text::trim_end(std::u32string_view(out)));
}

std::string escape(std::string_view text) {
  std::string out;
  for (const char c : normalize_text(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "''";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string decode_entity(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '&') {
      out += text[at++];
      continue;
    }
    const auto semicolon = text.find(';', at + 1);
    if (semicolon != std::string_view::npos && semicolon - at <= kReferenceReach) {
      if (const auto c = referenced(text.substr(at + 1, semicolon - at - 1))) {
        out += text::encode(std::u32string_view(&*c, 1));
        at = semicolon + 1;
        continue;
      }
    }
    out += text[at++];
  }
  return out;
}

device::Bytes build_packet(const std::vector<XmlElement>& elements, bool with_crc) {
  std::string written;
  for (const auto& element : elements) written += element.write();
  const device::Bytes content = fiscal::encode_text(fiscal::CodePage::Cp1250, written);
  std::string open(kPacketOpen);
  if (with_crc) {
    boost::crc_32_type crc;
    crc.process_bytes(content.data(), content.size());
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc.checksum()));
    open += std::string(" crc=\"") + hex + "\"";
  }
  open += ">";
  device::Bytes packet(open.begin(), open.end());
  packet.insert(packet.end(), content.begin(), content.end());
  packet.insert(packet.end(), kPacketClose.begin(), kPacketClose.end());
  return packet;
}

std::optional<Content> parse_element(Cursor& cursor, std::optional<std::string_view> parent) {
  const auto text = cursor.text;
  auto& at = cursor.at;
  // An explicit stack, so that deep nesting in a hostile packet cannot exhaust the thread's
  // stack. The bottom entry collects the content of `parent` (or of the top level).
  std::vector<OpenElement> open(1);
  for (;;) {
    if (at >= text.size()) {
      if (open.size() == 1 && !parent)
        return Content{std::move(open[0].element.children), text::encode(open[0].text)};
      return std::nullopt;
    }
    const auto rest = text.substr(at);
    if (rest.starts_with(U"</")) {
      const auto close = rest.find(U'>', 2);
      if (close == std::u32string_view::npos) return std::nullopt;
      const auto name = text::encode(text::trim(rest.substr(2, close - 2)));
      const auto expected =
          open.size() > 1 ? std::optional<std::string_view>(open.back().element.name) : parent;
      if (!expected || name != *expected) return std::nullopt;
      at += close + 1;
      OpenElement done = std::move(open.back());
      std::string content_text = decode_entity(text::encode(done.text));
      if (open.size() == 1) return Content{std::move(done.element.children), std::move(content_text)};
      open.pop_back();
      done.element.text = text::trim(content_text);
      open.back().element.children.push_back(std::move(done.element));
    } else if (rest.starts_with(U"<?")) {
      const auto end = text.find(U"?>", at + 2);
      if (end == std::u32string_view::npos) return std::nullopt;
      at = end + 2;
    } else if (rest.starts_with(U"<!--")) {
      const auto end = text.find(U"-->", at + 4);
      if (end == std::u32string_view::npos) return std::nullopt;
      at = end + 3;
    } else if (rest.front() != U'<') {
      const auto next = std::min(text.find(U'<', at), text.size());
      open.back().text += text.substr(at, next - at);
      at = next;
    } else {
      auto tag = read_start_tag(cursor);
      if (!tag) return std::nullopt;
      if (tag->has_content) {
        open.push_back({std::move(tag->element), {}});
      } else {
        open.back().element.children.push_back(std::move(tag->element));
      }
    }
  }
}

Result<std::vector<XmlElement>, PacketError> parse_packet(std::span<const std::uint8_t> bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!raw.starts_with(kPacketOpen)) return fail(PacketError::Malformed);
  const auto header_end = raw.find('>');
  const auto close = raw.rfind(kPacketClose);
  if (header_end == std::string_view::npos || close == std::string_view::npos || header_end >= close) {
    return fail(PacketError::Malformed);
  }
  const auto content = bytes.subspan(header_end + 1, close - header_end - 1);

  const auto header = text::decode(
      fiscal::decode_text(fiscal::CodePage::Cp1250, bytes.first(header_end + 1)) + std::string(kPacketClose));
  Cursor header_cursor{header, 0};
  const auto packet = parse_element(header_cursor, std::nullopt);
  if (!packet || packet->elements.empty()) return fail(PacketError::Malformed);

  if (const auto stated = packet->elements.front().attribute("crc")) {
    const auto expected = text::parse_unsigned<std::uint32_t>(text::trim(*stated), 16);
    if (!expected) return fail(PacketError::Malformed);
    const auto crc_of = [](std::span<const std::uint8_t> data) {
      boost::crc_32_type crc;
      crc.process_bytes(data.data(), data.size());
      return crc.checksum();
    };
    // Some printers count the content from its first character past leading line breaks.
    const auto blank = [](std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0D || b == 0x20; };
    const auto first = std::find_if_not(content.begin(), content.end(), blank);
    const auto trimmed = content.subspan(static_cast<std::size_t>(first - content.begin()));
    if (*expected != crc_of(content) && *expected != crc_of(trimmed)) return fail(PacketError::BadCrc);
  }

  const auto text = text::decode(fiscal::decode_text(fiscal::CodePage::Cp1250, content));
  Cursor cursor{text, 0};
  auto parsed = parse_element(cursor, std::nullopt);
  if (!parsed) return fail(PacketError::Malformed);
  return std::move(parsed->elements);
}

std::optional<XmlElement> find_reply(std::vector<XmlElement> elements, std::string_view name,
                                     std::optional<std::string_view> action) {
  for (auto& element : elements) {
    if (element.name != name) continue;
    if (action && element.attribute("action") != *action) continue;
    return std::move(element);
  }
  return std::nullopt;
}

std::string format_amount(std::int64_t grosze) {
  return fiscal::decimal_text(grosze, '.');
}

std::optional<std::string> quantity_text(std::string_view text) {
  return fiscal::quantity_with(text, '.', 6);
}

}  // namespace novitus_xml
