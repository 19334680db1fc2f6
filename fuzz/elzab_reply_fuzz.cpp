// What an Elzab STX printer sends: its frames with their headers, the payload's fields and
// error codes, RS lists, numbers and code page names. A reply's payload the program's own
// encoder can write again reads back the same, with the same sequence number.

#include "bridge/fiscal/elzab.hpp"
#include "common/text.hpp"
#include "fuzz.hpp"

namespace {

// A body in a frame whose checksum is right, for what only a printer sends.
std::string printer_frame(std::string_view body) {
  return "\x02" + std::string(body) + text::upper_hex(elzab::crc16_arc(body), 4) + "\x03";
}

void check_written_again(const elzab::ElzabReply& reply) {
  const auto written = elzab::build_frame(reply.seq, reply.payload);
  if (!written) return;
  const auto again = elzab::parse_frame(*written);
  fuzz::require(again.has_value(), "a written frame reads back");
  fuzz::require(again->seq == reply.seq && again->payload == reply.payload && again->transmission_status == "SA",
                "a written frame keeps its number and payload");
}

void check_number(std::string_view text) {
  const auto number = elzab::decimal_u32(text);
  if (number) fuzz::require(elzab::decimal_u32(std::to_string(*number)) == number, "a number reads back");
}

void check_fields(std::string_view payload) {
  auto fields = elzab::parse_fields(payload);
  fuzz::require(!fields.error_code || (!fields.error_code->empty() && *fields.error_code != "0"),
                "only a status other than 0 is an error");
  if (fields.error_code) (void)elzab::map_printer_error(*fields.error_code, fields.error_detail);
  for (const auto& [tag, value] : fields.fields) {
    fuzz::require(fields.field(tag).has_value(), "a field is found by its tag");
    for (const auto& [entry, text] : elzab::split_rs(value)) {
      fuzz::require(text.find(elzab::kRs) == std::string::npos, "a list entry holds no separator");
      check_number(elzab::field_text(text));
      (void)elzab::code_page(text);
    }
  }
  (void)std::move(fields).field_y();
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
  using namespace std::string_literals;
  return {
      printer_frame("1\x1dSA\x1d" "0\x1d" "1\x1c" "0\x1d" "AE\x1d" "BELZAB MERA ONLINE\x1d" "D2.10"),
      printer_frame("4\x1dSA\x1d" "0\x1d" "1\x1c" "0\x1d" "AA23,00\x1e" "B8,00\x1e" "Ezw"),
      printer_frame("5\x1dSA\x1d" "0\x1d" "1\x1c" "0\x1dwB1\x1e" "AMAZOVIA"),
      printer_frame("6\x1dSA\x1d" "0\x1d" "1\x1c" "0\x1dSA2\x1e" "B10\x1dSA3\x1e" "B0"),
      printer_frame("7\x1dSA\x1d" "0\x1d" "1\x1c" "0\x1dJ+101"),
      printer_frame("11\x1dSL\x1d" "0\x1d" "1\x1c"),
      printer_frame("12\x1dSA\x1d" "0\x1d" "1\x1c" "464\x1dsuma"),
      printer_frame("13\x1c" "0\x1dYhttps://e-paragon/QR"),
      *elzab::build_frame(999999999, "0\x1d" "A4294967295"),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text(data, size);
  check_fields(bytes);
  check_number(bytes);
  (void)elzab::code_page(bytes);
  if (const auto reply = elzab::parse_frame(bytes)) {
    check_written_again(*reply);
    check_fields(reply->payload);
  }
  return 0;
}
