// Bytes that are overwritten with zeros before their memory is given back:
// a database's removed rows pass through them, and the heap would otherwise
// keep them until some later allocation happened to reuse the space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace vardle::places {

template <typename T>
struct ZeroingAllocator {
  using value_type = T;

  ZeroingAllocator() = default;
  template <typename U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T))); }

  void deallocate(T* pointer, std::size_t count) noexcept {
    std::memset(pointer, 0, count * sizeof(T));
    // The compiler may drop stores to memory about to be freed; this says
    // the memory is read.
    __asm__ __volatile__("" : : "r"(pointer) : "memory");
    ::operator delete(pointer);
  }

  template <typename U>
  friend bool operator==(const ZeroingAllocator&, const ZeroingAllocator<U>&) noexcept {
    return true;
  }
};

using Bytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

}  // namespace vardle::places
