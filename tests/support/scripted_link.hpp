#pragma once
// A device link whose printer is a function of the test or fuzz target: every request the
// program writes is handed to it at once, and what it returns is what the program reads next.
// Nothing here waits: a printer that sends nothing is "no reply" at once, so no outcome depends
// on how fast the machine runs. It needs nothing of GoogleTest, so the fuzz targets build it too.

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/device/link.hpp"
#include "bridge/fiscal/waits.hpp"

namespace test_support {

class ScriptedLink : public device::DeviceLink {
 public:
  // The bytes the printer sends back for one written request, piece by piece; kClosed among
  // them closes the connection after the pieces before it.
  using Printer = std::function<std::vector<std::string>(std::string_view request)>;

  // Stands for the printer closing the connection: reads then fail with "printer closed the
  // connection", writes with a broken pipe.
  static inline const std::string kClosed{"<closed>"};

  // Each read hands out at most `read_limit` bytes, as a slow line does.
  explicit ScriptedLink(Printer printer, std::size_t read_limit = std::numeric_limits<std::size_t>::max())
      : printer_(std::move(printer)), read_limit_(read_limit) {}

 protected:
  Result<std::size_t, device::IoError> read_some(std::span<std::uint8_t> buffer,
                                                 std::chrono::nanoseconds wait) override;
  Result<std::size_t, device::IoError> write_some(std::span<const std::uint8_t> data) override;

 private:
  Printer printer_;
  std::size_t read_limit_;
  std::string pending_;
  bool closed_ = false;
};

// Replies are in memory before the driver reads them and silence is known at once, so this
// wait never runs out; only a printer busy for good waits out its busy deadline.
inline constexpr std::chrono::nanoseconds kReplyWait = std::chrono::minutes(1);

// A driver's waits over a scripted link: replies within kReplyWait, pauses of a millisecond.
fiscal::Waits quick_waits();

}  // namespace test_support
