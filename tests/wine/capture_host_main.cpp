// A host program for the capture suite (host_capture.sh): the capture
// session of capture_host_session.h through the DLL, on the bench's pair
// (LANEWIRE_TEST_PORTS). Arguments: the large payload's size, and "threads"
// for the writes made while another thread pumps.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture_host_session.h"
#include "test_bench.h"

int main(int argc, char** argv) {
  using namespace lanewire::wine;
  std::size_t largeSize = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  DevicePort device;
  if (!device.isOpen()) {
    std::printf("cannot open the device's end %s\n", devicePortName().c_str());
    return 1;
  }
  device.discardInput();
  auto pump = [](std::int32_t channel, uintptr_t port, std::uint32_t size) {
    return pumpUntil(channel, port, size, 60000);
  };
  bool threads = argc > 2 && std::string(argv[2]) == "threads";
  int status = threads ? lanewire::test_support::runWritesDuringPump(library(), hostPortName(), device, largeSize, pump)
                       : lanewire::test_support::runCaptureHostSession(library(), hostPortName(), device, largeSize, pump);
  std::fflush(stdout);
  return status;
}
