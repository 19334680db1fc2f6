#pragma once
// The XML dialect of Novitus fiscal printers: elements written and read by a small strict
// reader of our own (the printer's dialect differs from XML in places: quotes inside values
// travel as two apostrophes, unknown entity references stay literal), and the packet frame
// "<packet crc=...>" ... "</packet>" around them, with the CRC-32 of the content in CP1250.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/device/link.hpp"
#include "common/result.hpp"

namespace novitus_xml {

// The printer's receive buffer: no packet, tags included, may be longer.
inline constexpr std::size_t kMaxPacket = 5000;

// One element, text in UTF-8. Built for requests, parsed from replies.
struct XmlElement {
  std::string name;
  // In the order added or read; a name may repeat and lookups take the first.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlElement> children;
  // A parsed element's text pieces joined, entities decoded, trimmed.
  std::string text;
  // Written as "<name .../>" while it has no children and no text.
  bool self_closing = false;

  XmlElement() = default;
  // Written with an opening and a closing tag.
  explicit XmlElement(std::string element_name) : name(std::move(element_name)) {}
  // Written as one tag ending "/>".
  static XmlElement empty(std::string element_name);

  // Appends the attribute; the value is escaped only when written.
  XmlElement& attr(std::string attribute_name, std::string value) &;
  XmlElement&& attr(std::string attribute_name, std::string value) &&;

  // The first attribute of that name, as stored.
  std::optional<std::string> attribute(std::string_view attribute_name) const;
  // Whether the first attribute of that name, trimmed, equals `value` ignoring ASCII case.
  bool attribute_is(std::string_view attribute_name, std::string_view value) const;

  std::string write() const;

  bool operator==(const XmlElement&) const = default;
};

enum class PacketError : std::uint8_t { Malformed = 0, BadCrc = 1 };

// Blanks (code points up to 0x20 and 0x7F to 0x9F) dropped at the start and collapsed to one
// space elsewhere; white space at the end removed.
std::string normalize_text(std::string_view text);

// normalize_text, then "&", "<" and ">" as entities and '"' as two apostrophes: the same
// form serves attribute values and element text.
std::string escape(std::string_view text);

// Entity references (the five named ones and numeric ones) decoded once; anything else that
// starts with "&" stays as it is.
std::string decode_entity(std::string_view text);

// The packet: opening tag (with the content's CRC-32 when `with_crc`), the written elements
// in CP1250, "</packet>".
device::Bytes build_packet(const std::vector<XmlElement>& elements, bool with_crc);

// A position in decoded text.
struct Cursor {
  std::u32string_view text;
  std::size_t at = 0;
};

struct Content {
  std::vector<XmlElement> elements;
  std::string text;  // entities decoded, untrimmed
};

// Reads the content of `parent` up to and past its closing tag, or at the top level (no
// parent) to the end of the text. None when the text is not in the dialect.
std::optional<Content> parse_element(Cursor& cursor, std::optional<std::string_view> parent);

// The top-level elements of a packet's content, its checksum (when it has one) verified.
Result<std::vector<XmlElement>, PacketError> parse_packet(std::span<const std::uint8_t> bytes);

// The first element named `name` whose first "action" attribute equals `action` exactly
// (when an action is given).
std::optional<XmlElement> find_reply(std::vector<XmlElement> elements, std::string_view name,
                                     std::optional<std::string_view> action);

// Grosze as the printer writes amounts: 1250 -> "12.50", -300 -> "-3.00".
std::string format_amount(std::int64_t grosze);

// A quantity without trailing fraction zeros ("1.500" -> "1.5"); none unless it is digits,
// optionally "." and at most six fraction digits.
std::optional<std::string> quantity_text(std::string_view text);

}  // namespace novitus_xml
