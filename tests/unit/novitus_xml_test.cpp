// The Novitus XML writer, reader and packet frame.

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/crc.hpp>

#include "bridge/fiscal/novitus_xml.hpp"

namespace {

using novitus_xml::PacketError;
using novitus_xml::XmlElement;

device::Bytes bytes(std::string_view text) {
  return device::Bytes(text.begin(), text.end());
}

std::string text_of(const device::Bytes& data) {
  return std::string(data.begin(), data.end());
}

std::string crc_hex(std::string_view content) {
  boost::crc_32_type crc;
  crc.process_bytes(content.data(), content.size());
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc.checksum()));
  return hex;
}

std::string with_crc(std::string_view content) {
  return "<packet crc=\"" + crc_hex(content) + "\">" + std::string(content) + "</packet>";
}

Result<std::vector<XmlElement>, PacketError> parse(std::string_view packet) {
  return novitus_xml::parse_packet(bytes(packet));
}

struct WriteCase {
  const char* label;
  XmlElement element;
  std::string written;
};

XmlElement with_text(XmlElement element, std::string text) {
  element.text = std::move(text);
  return element;
}

XmlElement with_child(XmlElement element, XmlElement child) {
  element.children.push_back(std::move(child));
  return element;
}

TEST(NovitusXmlWrite, ElementsAreWrittenInTheirForm) {
  const std::vector<WriteCase> cases = {
      {"pair", XmlElement("info").attr("action", "transaction"), R"(<info action="transaction"></info>)"},
      {"self-closing", XmlElement::empty("dle"), "<dle/>"},
      {"empty value", XmlElement("info").attr("version", ""), R"(<info version=""></info>)"},
      {"children never self-close", with_child(XmlElement::empty("item"), XmlElement::empty("discount")),
       "<item><discount/></item>"},
      {"blank text on a pair", with_text(XmlElement("line"), " "), "<line>&#32;</line>"},
      {"tabs and line feeds on a pair", with_text(XmlElement("line"), "\t\n\t"), "<line>&#32;</line>"},
      {"blank text dropped when self-closing", with_text(XmlElement::empty("dle"), " \t"), "<dle/>"},
      {"text closes a self-closing element", with_text(XmlElement::empty("ptu"), "23"), "<ptu>23</ptu>"},
      {"quote as two apostrophes", XmlElement::empty("a").attr("v", "say \"hi\""), R"(<a v="say ''hi''"/>)"},
      {"ampersand and brackets", XmlElement::empty("a").attr("v", "a&b<c>d"),
       R"(<a v="a&amp;b&lt;c&gt;d"/>)"},
      {"apostrophe unchanged", XmlElement::empty("a").attr("v", "it's"), R"(<a v="it's"/>)"},
      {"blanks collapsed and trimmed", XmlElement::empty("a").attr("v", "  one\ttwo   three \r\n"),
       R"(<a v="one two three"/>)"},
      {"text escaped", with_text(XmlElement("line"), "</line><cut/>"),
       "<line>&lt;/line&gt;&lt;cut/&gt;</line>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.element.write(), c.written) << c.label;
}

TEST(NovitusXmlWrite, NormalizesBlanksOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a  b ", "a b"},
      {"a\x7f"
       "b",
       "a b"},
      {"a\u0085b", "a b"},     // a C1 control is a blank
      {"a\u00a0", "a"},        // trailing Unicode white space goes
      {"\u00a0a", "\u00a0a"},  // leading is no blank and stays
      {"\u0141\u00f3d\u017a", "\u0141\u00f3d\u017a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(novitus_xml::normalize_text(in), out) << in;
}

TEST(NovitusXmlPacket, BuildsWithAndWithoutChecksum) {
  const std::vector<XmlElement> dle{XmlElement::empty("dle")};
  EXPECT_EQ(text_of(novitus_xml::build_packet(dle, true)), R"(<packet crc="4259d34e"><dle/></packet>)");
  EXPECT_EQ(text_of(novitus_xml::build_packet(dle, false)), "<packet><dle/></packet>");
  const std::vector<XmlElement> two{XmlElement::empty("dle"), XmlElement("info").attr("action", "date")};
  EXPECT_EQ(text_of(novitus_xml::build_packet(two, false)),
            R"(<packet><dle/><info action="date"></info></packet>)");
}

TEST(NovitusXmlPacket, ContentIsCp1250AndTheChecksumCoversItsBytes) {
  const auto packet = novitus_xml::build_packet({XmlElement::empty("item").attr("name", "Łódź €")}, true);
  const std::string content =
      "<item name=\"\xA3\xF3"
      "d\x9F ?\"/>";
  EXPECT_EQ(text_of(packet), with_crc(content));
  const auto parsed = novitus_xml::parse_packet(packet);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->at(0).attribute("name"), "Łódź ?");
}

TEST(NovitusXmlPacket, ItemNamesCannotInjectElements) {
  const std::string hostile = "x\"/><receipt action=\"cancel\"/><a b=\"&amp;\u0001<!-- ";
  auto item = XmlElement::empty("item").attr("name", hostile).attr("action", "sale");
  item.text = "</item><receipt action='close'/>";
  const auto parsed = novitus_xml::parse_packet(novitus_xml::build_packet({item}, true));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ(parsed->at(0).name, "item");
  EXPECT_TRUE(parsed->at(0).children.empty());
  EXPECT_EQ(parsed->at(0).attribute("name"), "x''/><receipt action=''cancel''/><a b=''&amp; <!--");
  EXPECT_EQ(parsed->at(0).text, "</item><receipt action='close'/>");
}

struct ParseCase {
  const char* label;
  std::string packet;
  std::optional<PacketError> error;
};

TEST(NovitusXmlPacket, AcceptsOrRefusesPackets) {
  const std::string dle = "<dle/>";
  const std::string line_fed = "\n" + dle;
  const std::vector<ParseCase> cases = {
      {"good checksum", with_crc(dle), std::nullopt},
      {"upper-case digits and spaces",
       "<packet crc=\" " + std::string("4259D34E") + " \">" + dle + "</packet>", std::nullopt},
      {"leading line feed counted", "<packet crc=\"" + crc_hex(line_fed) + "\">" + line_fed + "</packet>",
       std::nullopt},
      {"leading line feed left out", "<packet crc=\"" + crc_hex(dle) + "\">" + line_fed + "</packet>",
       std::nullopt},
      {"other checksum", "<packet crc=\"4259d34f\">" + line_fed + "</packet>", PacketError::BadCrc},
      {"no checksum", "<packet>" + dle + "</packet>", std::nullopt},
      {"checksum named in capitals", "<packet CRC=\"1\">" + dle + "</packet>", std::nullopt},
      {"empty content, zero", "<packet crc=\"00000000\"></packet>", std::nullopt},
      {"empty content, other", "<packet crc=\"00000001\"></packet>", PacketError::BadCrc},
      {"unreadable checksum", "<packet crc=\"xyz\">" + dle + "</packet>", PacketError::Malformed},
      {"checksum over 32 bits", "<packet crc=\"100000000\">" + dle + "</packet>", PacketError::Malformed},
      {"not a packet", "<pack>" + dle + "</packet>", PacketError::Malformed},
      {"too short", "<packet", PacketError::Malformed},
      {"no closing tag", "<packet>" + dle, PacketError::Malformed},
      {"header ends in the closing tag", "<packet</packet>", PacketError::Malformed},
      {"another opening element", "<packets>" + dle + "</packet>", PacketError::Malformed},
      {"unclosed element", "<packet><info></packet>", PacketError::Malformed},
      {"stray closing tag", "<packet></info></packet>", PacketError::Malformed},
      {"document type", "<packet><!DOCTYPE x><dle/></packet>", PacketError::Malformed},
      {"CDATA", "<packet><a><![CDATA[x]]></a></packet>", PacketError::Malformed},
      {"attribute without value", "<packet><a b></a></packet>", PacketError::Malformed},
      {"unquoted value", "<packet><a b=c/></packet>", PacketError::Malformed},
      {"lone ampersand", "<packet><a b=\"&\">&</a></packet>", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.packet);
    if (c.error) {
      ASSERT_FALSE(parsed) << c.label;
      EXPECT_EQ(parsed.error(), *c.error) << c.label;
    } else {
      EXPECT_TRUE(parsed) << c.label;
    }
  }
}

TEST(NovitusXmlRead, JoinsAndTrimsTextAroundChildren) {
  const auto parsed = parse("<packet><a> x <b/> y </a></packet>");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 1u);
  const auto& a = parsed->at(0);
  EXPECT_EQ(a.text, "x  y");
  ASSERT_EQ(a.children.size(), 1u);
  EXPECT_EQ(a.children[0].name, "b");
  EXPECT_TRUE(a.children[0].self_closing);
  EXPECT_FALSE(a.self_closing);
}

TEST(NovitusXmlRead, SkipsDeclarationsAndComments) {
  const auto parsed = parse(
      "<packet><?xml version=\"1.0\"?><!-- a -->top<a x='1'><!-- <b/> --><c>t<!--z-->u</c></a><!--b-->"
      "<d/></packet>");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ(parsed->at(0).children.at(0).text, "tu");
  EXPECT_EQ(parsed->at(1).name, "d");
}

TEST(NovitusXmlRead, ReadsBothQuotesAndSpacedNames) {
  const auto parsed = parse("<packet><a one='say \"x\"' two=\"it's\"three = '3'   ></ a ></packet>");
  ASSERT_TRUE(parsed);
  const auto& a = parsed->at(0);
  EXPECT_EQ(a.attribute("one"), "say \"x\"");
  EXPECT_EQ(a.attribute("two"), "it's");
  EXPECT_EQ(a.attribute("three"), "3");
}

TEST(NovitusXmlRead, FirstAttributeOfANameCounts) {
  const auto parsed = parse("<packet><a v=\" Yes \" v=\"no\"/></packet>");
  ASSERT_TRUE(parsed);
  const auto& a = parsed->at(0);
  EXPECT_EQ(a.attribute("v"), " Yes ");
  EXPECT_TRUE(a.attribute_is("v", "yes"));
  EXPECT_FALSE(a.attribute_is("v", "no"));
  EXPECT_FALSE(a.attribute_is("w", ""));
  EXPECT_EQ(a.attribute("w"), std::nullopt);
}

TEST(NovitusXmlRead, DecodesEntityReferencesOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#65;&#x42;&#X43;&#+68;&#x+45;&#x141;", "ABCDEŁ"},
      {"&#x1F600;", "\U0001F600"},
      {"&amp;lt;", "&lt;"},
      {"&nbsp;", "&nbsp;"},
      {"&LT;", "&LT;"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&;", "&;"},
      {"&#0000000065;", "&#0000000065;"},  // the ";" is 12 bytes away
      {"&#00000065;", "A"},                // 10 bytes away
      {"a & b", "a & b"},
      {"&&amp;", "&&"},
      {"no references", "no references"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(novitus_xml::decode_entity(in), out) << in;
}

TEST(NovitusXmlRead, DecodedTextAndValuesAreNotTrimmedTwice) {
  const auto parsed = parse("<packet><a v=\" &#32;x \">&#32;y&#32;</a></packet>");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->at(0).attribute("v"), "  x ");
  EXPECT_EQ(parsed->at(0).text, "y");
}

TEST(NovitusXmlRead, NoInputCrashesTheReader) {
  const std::string good =
      with_crc(R"(<info action="checkout" lastreceipt="12"><ptu name="A">23</ptu></info>)");
  for (std::size_t n = 0; n < good.size(); ++n) {
    (void)parse(good.substr(0, n));
    (void)parse(good.substr(n));
  }
  std::string deep = "<packet>";
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  for (int i = 0; i < 5000; ++i) deep += "</a>";
  deep += "</packet>";
  EXPECT_TRUE(parse(deep));
  // Bytes that are no text in CP1250 become "?" and, outside any element, are dropped.
  const device::Bytes noise{'<', 'p', 'a', 'c', 'k', 'e', 't', '>', 0x00, 0xFF, 0x81,
                            '&', '<', '/', 'p', 'a', 'c', 'k', 'e', 't',  '>'};
  const auto parsed = novitus_xml::parse_packet(noise);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->empty());
}

TEST(NovitusXmlRead, ParsesFromAPositionInsideAnElement) {
  const std::u32string text = U"<b>1</b>tail</a>rest";
  novitus_xml::Cursor cursor{text, 0};
  const auto content = novitus_xml::parse_element(cursor, "a");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->text, "tail");
  ASSERT_EQ(content->elements.size(), 1u);
  EXPECT_EQ(content->elements[0].text, "1");
  EXPECT_EQ(cursor.at, text.find(U"rest"));
  novitus_xml::Cursor top{text, 0};
  EXPECT_FALSE(novitus_xml::parse_element(top, std::nullopt));
}

TEST(NovitusXmlReply, FindsTheFirstElementOfTheRequest) {
  const auto elements = parse(
      "<packet><info action=\"Checkout\" n=\"1\"/><dle/><info n=\"2\"/><info action=\"checkout\" n=\"3\"/>"
      "<info action=\"checkout\" n=\"4\"/><x><info action=\"date\"/></x></packet>");
  ASSERT_TRUE(elements);
  EXPECT_EQ(novitus_xml::find_reply(*elements, "info", "checkout")->attribute("n"), "3");
  EXPECT_EQ(novitus_xml::find_reply(*elements, "info", std::nullopt)->attribute("n"), "1");
  EXPECT_EQ(novitus_xml::find_reply(*elements, "dle", std::nullopt)->name, "dle");
  EXPECT_FALSE(novitus_xml::find_reply(*elements, "info", "date"));  // nested
  EXPECT_FALSE(novitus_xml::find_reply(*elements, "Info", std::nullopt));
}

TEST(NovitusXmlValues, FormatsAmounts) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {1250, "12.50"},
      {5, "0.05"},
      {-300, "-3.00"},
      {0, "0.00"},
      {-5, "-0.05"},
      {std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08"},
      {std::numeric_limits<std::int64_t>::max(), "92233720368547758.07"},
  };
  for (const auto& [grosze, text] : cases) EXPECT_EQ(novitus_xml::format_amount(grosze), text);
}

TEST(NovitusXmlValues, WritesQuantities) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"1", "1"},
      {"1.500", "1.5"},
      {"2.000", "2"},
      {"0.125", "0.125"},
      {"01.50", "01.5"},
      {" 3 ", "3"},
      {"1.123456", "1.123456"},
      {"1.1234567", std::nullopt},
      {"1,5", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {".5", std::nullopt},
      {"", std::nullopt},
      {"1.", "1"},
      {"1.5.0", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(novitus_xml::quantity_text(in), out) << in;
}

}  // namespace
