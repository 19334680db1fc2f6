#pragma once
// TCP: blocking client connections for device links, and whether a connection's peer has left.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/handle.hpp"
#include "platform/io_error.hpp"
#include "platform/native_handle.hpp"

namespace platform {

// A resolved address in the system's own form, kept as bytes so that no system's type shows
// here (each system's socket address fits in 128 bytes).
struct SocketAddress {
  alignas(8) std::array<unsigned char, 128> bytes{};
  std::size_t length = 0;
};

// The system's name lookup; an address literal resolves to itself. The lookup's own failure
// comes back as an error of kind Other (or the system error behind it).
Result<std::vector<SocketAddress>, IoError> resolve_tcp(const std::string& host, std::uint16_t port);

// Connects within `timeout` (kind TimedOut when it runs out), switches Nagle's algorithm off
// and bounds every later send by `timeout`. The handle blocks; reads wait through read_some.
Result<Handle, IoError> connect_tcp(const SocketAddress& address, std::chrono::nanoseconds timeout);

// One send on a connected socket, bounded by its send timeout (the system's error when that
// runs out). A peer that has gone away is an error, never a signal.
Result<std::size_t, IoError> send_some(const Handle& handle, std::span<const std::uint8_t> data);

// Whether the peer of a connected socket has ended its side of the connection, even though
// what it sent before may still wait to be read. False where the system cannot tell.
bool peer_has_left(NativeHandle socket);

}  // namespace platform
