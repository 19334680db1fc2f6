#include "support/scripted_link.hpp"

#include <algorithm>

namespace test_support {

using device::IoError;

Result<std::size_t, IoError> ScriptedLink::read_some(std::span<std::uint8_t> buffer,
                                                     std::chrono::nanoseconds) {
  if (pending_.empty()) {
    if (closed_) return fail(IoError(IoError::Kind::ConnectionAborted, "printer closed the connection"));
    // Silence is known at once here; reported as a failure that ends the read, it is what the
    // driver would see once a real link's timeout ran out.
    return fail(IoError(IoError::Kind::Other, "no reply"));
  }
  const auto n = std::min({buffer.size(), pending_.size(), read_limit_});
  std::copy_n(pending_.begin(), n, buffer.begin());
  pending_.erase(0, n);
  return n;
}

Result<std::size_t, IoError> ScriptedLink::write_some(std::span<const std::uint8_t> data) {
  if (closed_) return fail(IoError(IoError::Kind::BrokenPipe, "broken pipe"));
  for (const auto& piece :
       printer_(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
    if (piece == kClosed) {
      closed_ = true;
      break;
    }
    pending_ += piece;
  }
  return data.size();
}

fiscal::Waits quick_waits() {
  using namespace std::chrono_literals;
  fiscal::Waits waits;
  waits.timeout = kReplyWait;
  waits.long_timeout = kReplyWait;
  waits.busy_pause = 1ms;
  waits.busy_window = 40ms;
  waits.poll_interval = 1ms;
  waits.rates_pause = 1ms;
  return waits;
}

}  // namespace test_support
