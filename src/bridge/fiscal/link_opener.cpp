#include "bridge/fiscal/link_opener.hpp"

#include <memory>
#include <variant>

namespace fiscal {
namespace {

constexpr std::chrono::seconds kFiscalConnectTimeout{5};

}  // namespace

Result<device::DeviceLinkPtr, device::IoError> open_link(const config::FiscalLink& link) {
  if (const auto* serial = std::get_if<config::FiscalSerial>(&link)) {
    auto opened = device::open_serial_port(serial->path, device::SerialSettings{.baud = serial->baud});
    if (!opened) return fail(opened.error());
    return device::DeviceLinkPtr(std::make_unique<device::SerialLink>(std::move(*opened)));
  }
  const auto& network = std::get<config::Network>(link);
  auto opened = device::connect_tcp(network.host, network.port, kFiscalConnectTimeout);
  if (!opened) return fail(opened.error());
  return device::DeviceLinkPtr(std::make_unique<device::TcpLink>(std::move(*opened)));
}

LinkOpener fiscal_link_opener(const config::FiscalConfig& config) {
  return [link = config.link] { return open_link(link); };
}

}  // namespace fiscal
