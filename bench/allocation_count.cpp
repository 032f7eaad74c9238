/*
 * Replaces the global allocation functions so that each pass through operator new adds one to an
 * atomic counter.
 */
#include "allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace lanewire::bench {
namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

std::uint64_t allocationsSoFar() { return allocations.load(std::memory_order_relaxed); }

}  // namespace lanewire::bench

void* operator new(std::size_t size) {
  lanewire::bench::allocations.fetch_add(1, std::memory_order_relaxed);
  // A request for zero bytes must still yield a non-null pointer, which malloc(0) need not give.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// Forwards to the single-object form, so an array counts once.
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
