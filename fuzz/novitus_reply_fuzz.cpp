// What a Novitus printer sends: packets of its XML dialect, their checksum, elements,
// attributes, entities and the rates, counters and error values read from them. What the
// program writes reads back, and reads the same when it is written again.

#include "bridge/fiscal/novitus.hpp"
#include "bridge/fiscal/novitus_xml.hpp"
#include "fuzz.hpp"

namespace {

using novitus_xml::XmlElement;

device::Bytes bytes_of(std::string_view text) {
  return device::Bytes(text.begin(), text.end());
}

std::string packet(const std::vector<XmlElement>& elements) {
  const auto bytes = novitus_xml::build_packet(elements, true);
  return std::string(bytes.begin(), bytes.end());
}

// A request the program writes with this text in an attribute and as the element's text.
XmlElement request(std::string_view text) {
  XmlElement line = XmlElement("line").attr("value", std::string(text));
  line.text = std::string(text);
  return line;
}

// The request read back from its packet.
XmlElement read_back(const XmlElement& written) {
  const auto elements = novitus_xml::parse_packet(novitus_xml::build_packet({written}, true));
  fuzz::require(elements.has_value() && elements->size() == 1, "a written packet reads back");
  const XmlElement& read = elements->front();
  fuzz::require(read.name == written.name && read.attributes.size() == 1, "a written element keeps its shape");
  return read;
}

void check_written_again(std::string_view text) {
  const XmlElement once = read_back(request(text));
  const XmlElement twice = read_back(request(once.text));
  fuzz::require(read_back(XmlElement("line").attr("value", *once.attribute("value"))).attributes ==
                    once.attributes,
                "an attribute value read reads the same when written again");
  fuzz::require(twice.text == once.text, "a text read reads the same when written again");
}

void check_element(const XmlElement& element) {
  for (const auto& [name, value] : element.attributes) {
    fuzz::require(element.attribute(name).has_value(), "an attribute is found by its name");
    (void)novitus::map_printer_error(value);
    (void)novitus_xml::quantity_text(value);
  }
  (void)novitus::rate_text(element.text);
  for (const auto& child : element.children) check_element(child);
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
  return {
      packet({XmlElement::empty("info")
                  .attr("action", "checkout")
                  .attr("lasterror", "1116")
                  .attr("uniqueno", "NOV98765432")
                  .attr("lastreceipt", "+41")}),
      packet({XmlElement("taxrates").attr("action", "get")}) ,
      R"(<packet crc="00000000"><taxrates action="get"><ptu name="A">23</ptu><ptu name="E">free</ptu></taxrates></packet>)",
      "<packet>\r\n<info action=\"lasttransaction\" state=\"CLOSE\" number=\"42\" systemno=\"A&amp;17\"/></packet>",
      "<packet><?xml version=\"1.0\"?><!-- c --><dle online=\"yes\" papererror='no' printererror=\"no\"/></packet>",
      "<packet><error action=\"get\" value=\"1037\">&#x141;&lt;&bogus;&#55296;</error></packet>",
      packet({request("Zam\u00f3wienie \"17\" <&> \t\u00a0 ")}),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  const auto normalized = novitus_xml::normalize_text(text);
  fuzz::require(novitus_xml::normalize_text(normalized) == normalized, "normal text stays as it is");
  (void)novitus_xml::decode_entity(text);
  (void)novitus::clip_text(text, 60);
  check_written_again(text);
  if (const auto elements = novitus_xml::parse_packet(bytes_of(text))) {
    for (const auto& element : *elements) check_element(element);
    for (const auto name : {"info", "dle", "taxrates", "error", "deviceinfo"})
      (void)novitus_xml::find_reply(*elements, name, "checkout");
  }
  return 0;
}
