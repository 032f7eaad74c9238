/*
 * Implements the capture's output calls over one shared FakeCaptureOutput, where a test sets the
 * setting, faults and clock and later finds the bytes written. An open adds its path to `opened`
 * and answers with that entry's index; a write turns the index back into the path and appends to
 * that path's bytes in `files`.
 */
#include "fake_capture_output.h"

#include <stdexcept>

#include "capture_output.h"

namespace lanewire::fake {

FakeCaptureOutput& FakeCaptureOutput::instance() {
  static FakeCaptureOutput* output = new FakeCaptureOutput;
  return *output;
}

}  // namespace lanewire::fake

namespace lanewire::capture_output {
namespace {

using fake::FakeCaptureOutput;

// Files are numbered by their place in `opened`.
std::vector<std::uint8_t>& contents(File file) {
  FakeCaptureOutput& fake = FakeCaptureOutput::instance();
  return fake.files[fake.opened.at(static_cast<std::size_t>(file))];
}

}  // namespace

std::string readSetting(const char*) {
  FakeCaptureOutput& fake = FakeCaptureOutput::instance();
  ++fake.settingReads;
  return fake.setting;
}

File openForAppend(const char* path) {
  FakeCaptureOutput& fake = FakeCaptureOutput::instance();
  fake.opened.push_back(path);
  // Checked after the path is recorded, so a refused open uses up a number too: if the first is
  // refused, the next to succeed returns 1.
  if (fake.failOpen) return kNoFile;
  fake.files[path];
  return static_cast<File>(fake.opened.size() - 1);
}

bool writeAll(File file, const std::uint8_t* bytes, std::size_t count) {
  FakeCaptureOutput& fake = FakeCaptureOutput::instance();
  ++fake.writes;
  if (fake.throwOnWrite) throw std::runtime_error("capture write");
  if (fake.failWriteAt != 0 && fake.writes >= fake.failWriteAt) return false;
  contents(file).insert(contents(file).end(), bytes, bytes + count);
  return true;
}

void close(File) { ++FakeCaptureOutput::instance().closes; }

std::uint64_t unixMicroseconds() { return FakeCaptureOutput::instance().nowMicroseconds++; }

std::uint32_t processId() { return FakeCaptureOutput::instance().pid; }

}  // namespace lanewire::capture_output
