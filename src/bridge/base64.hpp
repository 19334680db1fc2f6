#pragma once
// Strict base64 (RFC 4648 standard alphabet): canonical "=" padding, zero bits left over in
// the last symbol, and no other character, white space included.

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace base64 {

// Leaves the elements of a resized vector uninitialised: the decoder writes every byte before
// anyone reads it, and zero-filling 2 MiB first would cost as much again as writing them.
template <class T>
struct OverwriteAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = OverwriteAllocator<U>;
  };
  OverwriteAllocator() = default;
  template <class U>
  OverwriteAllocator(const OverwriteAllocator<U>&) noexcept {}

  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

using Bytes = std::vector<std::uint8_t, OverwriteAllocator<std::uint8_t>>;

Result<Bytes> decode(std::string_view text);
std::string encode(std::span<const std::uint8_t> bytes);

}  // namespace base64
