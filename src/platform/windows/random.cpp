#include "platform/random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <random>

namespace platform {

void secure_random(std::span<std::uint32_t> words) {
  const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(words.data()),
                                            static_cast<ULONG>(words.size_bytes()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (BCRYPT_SUCCESS(status)) return;
  // The library's device asks the same system source another way.
  std::random_device source;
  for (auto& word : words) word = source();
}

}  // namespace platform
