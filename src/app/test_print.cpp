// The test page: a short printout that shows a printer of the configuration works.

#include <array>
#include <utility>

#include "app/commands.hpp"
#include "common/enum_texts.hpp"

namespace app {
namespace {

// clang-format off
constexpr std::array<std::uint8_t, 42> kTestPage = {
    0x1B, 0x40,                                    // initialise
    0x1B, 0x61, 0x01,                              // centre the lines that follow
    'R', 'o', 'r', 'i', 'r', 'e', 'v', 'i', ' ', 'R', 'i', 'r', 'i', 'v', ' ',
    'U', 'v', 'e', 'z', 'u', 'z', 0x0A,
    'T', 'e', 's', 't', ' ', 'O', 'K', 0x0A,
    0x1B, 0x64, 0x03,                              // print and feed three lines
    0x1D, 0x56, 0x42, 0x00,                        // feed to the cutter, partial cut
};
// clang-format on

}  // namespace

std::span<const std::uint8_t> test_page() {
  return kTestPage;
}

boost::asio::awaitable<Answer> test_print(Shared<config::BridgeConfig> config, std::string role,
                                          printer::Delays delays) {
  auto chosen = config->with([&](const config::BridgeConfig& c) -> std::optional<config::PrinterConfig> {
    const auto* found = printer::find_printer(c.printers, role);
    if (!found) return std::nullopt;
    return *found;
  });
  if (!chosen) co_return fail(std::string(enums::text_of(reply::Code::NoPrinter)));
  // Not journalled: the journal lists the till's jobs only.
  // Named, not a temporary inside the co_await: g++ 12 destroys such a temporary twice.
  const auto page = printer::job_data(test_page());
  auto printed = co_await printer::run_print_job(*chosen, page, delays);
  if (!printed) co_return fail(printed.error());
  co_return resolved(*printed);
}

}  // namespace app
