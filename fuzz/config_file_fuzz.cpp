// The configuration file: any text is either refused or read into a configuration that the
// writer puts back into a file that reads the same.

#include "bridge/config.hpp"
#include "fuzz.hpp"

std::vector<std::string> fuzz_seeds() {
  config::BridgeConfig full = config::BridgeConfig::make_default();
  full.allowed_origins = {"https://pos.example", "http://127.0.0.1:8080"};
  full.printers = {{"receipt", "Counter", config::Network{"192.168.1.50", 9100}},
                   {"kitchen", "Hot", config::System{"EPSON_TM"}},
                   {"bar", "Cold", config::Path{"/dev/usb/lp0"}}};
  full.fiscal = config::FiscalConfig{"posnet", "Till", config::FiscalSerial{"COM3", 9600}};
  config::ScaleConfig scale;
  scale.name = "Deli";
  scale.protocol = config::ScaleProtocol::Toledo;
  scale.link = config::ScaleSerial{"COM4", 9600, 7, config::Parity::Even, 1};
  full.scale = scale;
  config::BridgeConfig network = full;
  network.fiscal = config::FiscalConfig{"elzab_stx", "Elzab", config::Network{"192.168.1.60", 6001}};
  scale.link = config::Simulator{355};
  network.scale = scale;
  return {config::write_config(config::BridgeConfig::make_default()), config::write_config(full),
          config::write_config(network), R"({"token":"A","port":1})"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto config = config::parse_config(fuzz::text(data, size));
  if (!config) return 0;
  const std::string written = config::write_config(*config);
  const auto again = config::parse_config(written);
  fuzz::require(again.has_value(), "a written configuration reads again");
  fuzz::require(*again == *config, "a written configuration reads the same");
  return 0;
}
