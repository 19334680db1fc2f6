#pragma once
// The system's secure random source, for seeds that must not be guessed (pairing codes).

#include <cstdint>
#include <span>

namespace platform {

// Fills `words` from the system's secure random source.
void secure_random(std::span<std::uint32_t> words);

}  // namespace platform
