#pragma once
// The floor: servers that do the least any server could do with the same traffic, run as a
// separate process like the bridge, so that each figure of the bridge stands beside what the
// machine itself costs.
//
//   ping-pong  reads 8 bytes (request size, reply size: two little-endian 32-bit numbers),
//              then answers every request of that size with a reply of that size;
//   echo       a WebSocket server that answers every message with kPrintReply, the bridge's
//              own answer to a print job that worked;
//   sink       a raw network printer that reads every byte and drops it.

#include <string_view>

namespace bench {

inline constexpr std::string_view kPrintReply = R"({"attempts":1,"ok":true})";

// Prints "ports PING ECHO SINK" once they listen, and serves until standard input closes.
int run_floor();

}  // namespace bench
