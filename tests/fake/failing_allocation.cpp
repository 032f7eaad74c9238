#include "failing_allocation.h"

#include <cstdlib>
#include <new>

namespace lanewire::fake {
namespace {

long countdown = -1;  // -1: not armed
bool failed = false;
thread_local int exemptions = 0;

}  // namespace

void failAllocationAfter(long allocations) {
  countdown = allocations;
  failed = false;
}

void stopFailingAllocations() { countdown = -1; }

bool allocationFailed() { return failed; }

AllocationExemption::AllocationExemption() { ++exemptions; }
AllocationExemption::~AllocationExemption() { --exemptions; }

CountedAllocations::CountedAllocations() : savedExemptions_(exemptions) { exemptions = 0; }
CountedAllocations::~CountedAllocations() { exemptions = savedExemptions_; }

}  // namespace lanewire::fake

void* operator new(std::size_t size) {
  using namespace lanewire::fake;
  if (exemptions == 0 && countdown >= 0 && countdown-- == 0) {
    failed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// Sanitizer runtimes provide their own array forms, so these forward explicitly.
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
