#include "bridge/device/lookup.hpp"

#include <boost/asio/io_context.hpp>

namespace device {

std::optional<Endpoints> look_up(const std::string& host, std::uint16_t port) {
  // A resolver needs a context; its blocking lookup runs on the calling thread alone.
  boost::asio::io_context context;
  boost::asio::ip::tcp::resolver resolver(context);
  boost::system::error_code error;
  const auto found =
      resolver.resolve(host, std::to_string(port), boost::asio::ip::tcp::resolver::numeric_service, error);
  if (error) return std::nullopt;
  Endpoints endpoints;
  for (const auto& entry : found) endpoints.push_back(entry.endpoint());
  return endpoints;
}

}  // namespace device
