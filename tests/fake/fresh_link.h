// Returns the process-wide link to the state of a fresh process, for
// programs that drive the exports many times over: no port recorded, both
// buffers empty (and unallocated, so they grow again), nothing read ahead,
// debug mode off, and a fake platform with no device, fault or logged call
// (or, when `keepDevices`, with its devices as new).
#pragma once

#include <vector>

#include "failing_allocation.h"
#include "fake_platform.h"
#include "lanewire.h"
#include "link_context.h"

namespace lanewire::fake {

inline void resetProcessWideLink(bool keepDevices = false) {
  AllocationExemption bookkeeping;
  stopFailingAllocations();
  LinkContext& context = getContext();
  std::vector<Handle> recorded;
  for (const auto& [name, handle] : context.ports) recorded.push_back(handle);
  for (Handle handle : recorded) zqaVekLwCloseHandle(1, handle);
  for (ByteQueue& buffer : context.receiveBuffer) buffer = ByteQueue();
  context.readAhead.clear();
  zqaVekLwSetDebugMode(0, 0);
  if (keepDevices) {
    FakePlatform::instance().restart();
  } else {
    FakePlatform::instance().reset();
  }
}

}  // namespace lanewire::fake
