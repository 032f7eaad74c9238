// The global operator new of the native test programs, which fails when a
// test has armed failAllocationAfter (failing_allocation.h).
#include <cstdlib>
#include <new>

#include "failing_allocation.h"

void* operator new(std::size_t size) {
  if (lanewire::fake::failThisAllocation()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// Sanitizer runtimes provide their own array forms, so these forward explicitly.
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
