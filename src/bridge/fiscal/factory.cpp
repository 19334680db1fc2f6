#include "bridge/fiscal/factory.hpp"

#include <memory>
#include <optional>
#include <variant>

#include "bridge/fiscal/elzab.hpp"
#include "bridge/fiscal/novitus.hpp"
#include "bridge/fiscal/posnet.hpp"

namespace fiscal {
namespace {

// A driver on `link` for the configured printer.
using Builder = DriverPtr (*)(DeviceLinkPtr link, const config::FiscalConfig& config, const Waits& waits);

struct Protocol {
  std::string_view name;
  Builder build;
};

const Protocol kProtocols[] = {
    {"posnet",
     [](DeviceLinkPtr link, const config::FiscalConfig&, const Waits& waits) -> DriverPtr {
       return std::make_unique<posnet::PosnetDriver>(std::move(link), waits);
     }},
    // Over the network other tills may share the printer: a receipt number that moved cannot
    // be taken for this job's receipt.
    {"elzab_stx",
     [](DeviceLinkPtr link, const config::FiscalConfig& config, const Waits& waits) -> DriverPtr {
       const bool shared = std::holds_alternative<config::Network>(config.link);
       return std::make_unique<elzab::ElzabDriver>(std::move(link), shared, waits);
     }},
    {"novitus_xml",
     [](DeviceLinkPtr link, const config::FiscalConfig&, const Waits& waits) -> DriverPtr {
       return std::make_unique<novitus::NovitusDriver>(std::move(link), waits);
     }},
};

const Protocol* find_protocol(std::string_view name) {
  for (const auto& protocol : kProtocols) {
    if (protocol.name == name) return &protocol;
  }
  return nullptr;
}

// The connector of the configured protocol's driver; none for an unknown protocol.
std::optional<Connect> protocol_connector(const config::FiscalConfig& config, const Waits& waits) {
  const Protocol* protocol = find_protocol(config.protocol);
  if (!protocol) return std::nullopt;
  return connector(fiscal_link_opener(config), [build = protocol->build, config, waits](DeviceLinkPtr link) {
    return build(std::move(link), config, waits);
  });
}

}  // namespace

bool known_protocol(std::string_view protocol) {
  return find_protocol(protocol) != nullptr;
}

Connect printer_connector(const config::FiscalConfig& config, const Waits& waits) {
  if (auto connect = protocol_connector(config, waits)) return std::move(*connect);
  return [name = config.protocol]() -> FiscalResult<DriverPtr> {
    return fail(FiscalError(FiscalError::Kind::Unsupported, "protocol " + name));
  };
}

reply::Outcome run_fiscal_job(const config::FiscalConfig& config, const Job& job, FiscalJournal& journal,
                              Duration timeout, const Waits& waits) {
  auto connect = protocol_connector(config, waits);
  if (!connect) return reply::failed(reply::Code::UnsupportedPrinter);
  return run_job(*connect, job, journal, timeout);
}

}  // namespace fiscal
