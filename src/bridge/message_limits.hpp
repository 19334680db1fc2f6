#pragma once
// What one message from a page may hold, for every reader of messages: the connection's, the
// job reader and the terminal relay's. It sits below the server and the relay, which both read
// messages, so that neither depends on the other for it.

#include <cstddef>

namespace limits {

// The largest message a page may send. The largest valid job, a print of 2 MiB in base64
// inside its JSON, is about 2.8 MiB; a larger message is closed with 1009 ("message too big")
// before it is read whole.
inline constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;

// The largest print job, in decoded bytes.
inline constexpr std::size_t kMaxPrintBytes = 2'097'152;

// The deepest nesting of arrays and objects a job message may use.
inline constexpr std::size_t kMaxJobDepth = 128;

// The most JSON values a job message may hold, each scalar, array and object counted once. A
// fiscal receipt holds eight for each line, a print a handful. Reading stops at the first value
// past it: a value costs far more to build than its bytes take to read, and a message of a
// million tiny values held its connection's loop, and every page on that loop, for most of a
// second. At the bound, a message takes a few milliseconds to read.
inline constexpr std::size_t kMaxJobValues = 10'000;

}  // namespace limits
