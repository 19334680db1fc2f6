// What a scale sends: the CAS, Toledo and NCI frames and text lines, and the number and
// unit readers under them. Whatever comes, a reading is whole grams without overflow, and
// only an "under" reading is negative.

#include "bridge/scale/cas.hpp"
#include "bridge/scale/nci.hpp"
#include "bridge/scale/reading.hpp"
#include "bridge/scale/text_line.hpp"
#include "bridge/scale/toledo.hpp"
#include "common/text.hpp"
#include "fuzz.hpp"

namespace {

namespace protocol = scale::protocol;
using config::ScaleUnit;

void check(const std::optional<scale::ScaleReading>& reading) {
  if (!reading || !reading->grams) return;
  fuzz::require(*reading->grams >= 0 || reading->status == scale::ScaleStatus::Under,
                "only a reading under zero is negative");
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
  using namespace std::string_literals;
  return {
      "\x02S 001.50kg\r\n"s,
      "\x02U-000.00kg\r\n"s,
      "\x02S  FFFFFkg\r\n"s,
      "\x02?\x60\r"s,
      "\x02  12.345 \r"s,
      "\x0A 1.234kg\x0D\x0A?\x40\x0D\x03"s,
      "ST,GS,+0001.234kg"s,
      "US,NT,+0001.234kg"s,
      "NET 1.500 kg"s,
      "+OL 99.999kg"s,
      "16.0oz"s,
      " 0 0 1 . 5 0 "s,
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> frame(data, size);
  check(protocol::parse_cas(frame));
  check(protocol::parse_toledo(frame));
  check(protocol::parse_nci(frame));
  const std::string_view line = fuzz::text(data, size);
  for (const auto unit : {ScaleUnit::Kg, ScaleUnit::G, ScaleUnit::Lb, ScaleUnit::Oz}) {
    for (std::uint32_t decimals : {0u, 3u}) {
      if (const auto reading = protocol::parse_text_line(line, decimals, unit)) check(reading->reading);
    }
  }
  if (const auto number = protocol::parse_number(line)) {
    for (const auto unit : {ScaleUnit::Kg, ScaleUnit::G, ScaleUnit::Lb, ScaleUnit::Oz})
      fuzz::require(protocol::to_grams(unit, number->value, number->decimals) >= 0, "a number weighs >= 0 g");
  }
  (void)protocol::parse_unit(line);
  (void)protocol::reply_text(frame);
  (void)text::repair_utf8(line);
  return 0;
}
