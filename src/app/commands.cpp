#include "app/app.hpp"

namespace app {

bool invoke_handler(AppState&, const boost::asio::any_io_executor&, std::string_view, nlohmann::json,
                    platform::Responder) {
  // No command is taken yet: the shell rejects every call with its not-found error.
  return false;
}

}  // namespace app
