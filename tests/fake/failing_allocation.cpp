/*
 * Keeps one countdown for the whole program and an exemption depth per thread, from which the
 * replaced operator new learns whether an allocation fails.
 */
#include "failing_allocation.h"

#include <atomic>

namespace lanewire::fake {
namespace {

long countdown = -1;  // -1: not armed
bool failed = false;
thread_local int exemptions = 0;
std::atomic<std::uint64_t> allocations{0};

}  // namespace

void failAllocationAfter(long allocations) {
  countdown = allocations;
  failed = false;
}

void stopFailingAllocations() { countdown = -1; }

bool allocationFailed() { return failed; }

std::uint64_t allocationsSoFar() { return allocations.load(std::memory_order_relaxed); }

AllocationExemption::AllocationExemption() { ++exemptions; }
AllocationExemption::~AllocationExemption() { --exemptions; }

CountedAllocations::CountedAllocations() : savedExemptions_(exemptions) { exemptions = 0; }
CountedAllocations::~CountedAllocations() { exemptions = savedExemptions_; }

bool failThisAllocation() {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // After failAllocationAfter(2) the countdown runs 2, 1, 0: two allocations pass, the third fails
  // and leaves -1, which disarms it. Exemptions are tested first so that exempt allocations do not
  // use it up.
  if (exemptions != 0 || countdown < 0 || countdown-- != 0) return false;
  failed = true;
  return true;
}

}  // namespace lanewire::fake
