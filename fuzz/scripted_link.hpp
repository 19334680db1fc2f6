#pragma once
// A device that answers with the fuzzed bytes: every write is taken whole, and reads hand out
// the bytes in pieces of a fuzzed size until none are left; then it hangs up, so that a read
// ends at once instead of waiting out its deadline.
// Everything that talks to a device over a DeviceLink (frame reading, a driver's job
// routine) can be fuzzed over it.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bridge/fiscal/link.hpp"

namespace fuzz {

class ScriptedLink : public fiscal::DeviceLink {
 public:
  ScriptedLink(std::span<const std::uint8_t> bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}

 protected:
  Result<std::size_t, fiscal::IoError> read_some(std::span<std::uint8_t> buffer,
                                                 std::chrono::nanoseconds) override {
    if (bytes_.empty()) return fail(fiscal::IoError(fiscal::IoError::Kind::ConnectionAborted, "hung up"));
    const std::size_t n = std::min({piece_, buffer.size(), bytes_.size()});
    std::copy_n(bytes_.begin(), n, buffer.begin());
    bytes_ = bytes_.subspan(n);
    return n;
  }
  Result<std::size_t, fiscal::IoError> write_some(std::span<const std::uint8_t> data) override {
    return data.size();
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t piece_;
};

}  // namespace fuzz
