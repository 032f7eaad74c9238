// Lets a test make the Nth allocation from now fail with std::bad_alloc, in
// the programs that link replaced_operator_new.cpp. The fake platform
// exempts its own bookkeeping, so only the library's allocations count.
// The benchmarks link it too, to count allocations.
#pragma once

#include <cstdint>
#include <new>

namespace lanewire::fake {

// The allocation after `allocations` more succeed fails, once.
void failAllocationAfter(long allocations);
void stopFailingAllocations();
// Whether the armed failure has happened.
bool allocationFailed();

// Every allocation through operator new so far, exempt or not.
std::uint64_t allocationsSoFar();

// Runs `call` with the allocation after `allocations` more made to fail, and
// tells whether std::bad_alloc came out of it. Nothing else may allocate in
// between, so test macros stay outside.
template <class Call>
bool throwsBadAllocWhenAllocationFails(long allocations, Call&& call) {
  bool threw = false;
  failAllocationAfter(allocations);
  try {
    call();
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  stopFailingAllocations();
  return threw;
}

// While one exists on this thread, allocations neither count nor fail.
class AllocationExemption {
 public:
  AllocationExemption();
  ~AllocationExemption();
  AllocationExemption(const AllocationExemption&) = delete;
  AllocationExemption& operator=(const AllocationExemption&) = delete;
};

// Inside an exemption, lets allocations count again for one scope: test code
// runs exempt and opens one of these around each call into the library.
class CountedAllocations {
 public:
  CountedAllocations();
  ~CountedAllocations();
  CountedAllocations(const CountedAllocations&) = delete;
  CountedAllocations& operator=(const CountedAllocations&) = delete;

 private:
  int savedExemptions_;
};

// Whether the allocation being made now is the one to fail (counts it);
// called by the replaced operator new.
bool failThisAllocation();

}  // namespace lanewire::fake
