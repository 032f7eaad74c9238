// The monitor's output files when something goes wrong: an output that
// cannot be opened leaves every file as it was, and a write that fails
// (/dev/full stands for a full disk) is reported, closes that file, and
// leaves it named as incomplete while the others go on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "session_files.h"

namespace lanewire::tools {
namespace {

// Each test runs SessionFiles against real paths in a scratch directory and reads the results back
// from disk. The fixture makes that directory afresh, named by process id so that runs side by
// side do not collide, and removes it after the test. The two streams handed to SessionFiles are
// fixture members, so they outlive the SessionFiles that a test body declares. Files are read back
// mostly after that object's scope has ended, when its outputs are closed.
class OutputFilesTest : public ::testing::Test {
 protected:
  OutputFilesTest() : directory(::testing::TempDir() + "lanewire_output_files." + std::to_string(getpid())) {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directory(directory);
  }
  ~OutputFilesTest() override { std::filesystem::remove_all(directory); }

  std::string path(const char* name) const { return directory + "/" + name; }
  // A file that is missing or cannot be opened reads as an empty string, so a comparison with
  // expected text fails instead of throwing.
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string directory;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(OutputFilesTest, AnOutputThatCannotBeOpenedLeavesTheOthersAsTheyWere) {
  std::string existingCapture(100000, 'c');
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before SessionFiles opens it.
  std::ofstream(path("existing.pcapng"), std::ios::binary) << existingCapture;
  std::ofstream(path("existing.log")) << "yesterday\n";
  struct Case {
    const char* name;
    SessionFilePaths paths;
  };
  const Case cases[] = {
      {"recording in no folder", {path("new.log"), path("existing.pcapng"), path("none/x.lws")}},
      {"capture in no folder", {path("existing.log"), path("none/x.pcapng"), path("new.lws")}},
      {"log in no folder", {path("none/x.log"), path("existing.pcapng"), path("new.lws")}},
  };
  // The cases share one directory and nothing is restored between them, so damage done by one case
  // would also show in those after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFiles files(c.paths, "COM5", out, err);
    EXPECT_FALSE(files.ok());
    // All three bad paths contain this fragment, whichever output they belong to.
    EXPECT_NE(files.error().find("none/x."), std::string::npos) << files.error();
    EXPECT_EQ(contents(path("existing.pcapng")), existingCapture);
    EXPECT_EQ(contents(path("existing.log")), "yesterday\n");
    EXPECT_FALSE(std::filesystem::exists(path("new.log")));
    EXPECT_FALSE(std::filesystem::exists(path("new.lws")));
  }
}

TEST_F(OutputFilesTest, OnceAllAreOpenTheCaptureAndRecordingStartAnewAndTheLogAppends) {
  std::ofstream(path("existing.pcapng"), std::ios::binary) << std::string(100000, 'c');
  std::ofstream(path("existing.log")) << "yesterday\n";
  {
    SessionFiles files({path("existing.log"), path("existing.pcapng"), path("new.lws")}, "COM5", out, err);
    ASSERT_TRUE(files.ok()) << files.error();
    out << "today\n";
  }
  std::string capture = contents(path("existing.pcapng"));
  EXPECT_EQ(capture.substr(0, 4), "\x0a\x0d\x0d\x0a");
  // Had the old 100000 bytes been overwritten in place and not cut off, the size would still be at
  // least 100000.
  EXPECT_LT(capture.size(), 1000u);
  std::string log = contents(path("existing.log"));
  EXPECT_EQ(log.substr(0, 10), "yesterday\n");
  // The leading space shows that something, the stamp, stands before the text on its line.
  EXPECT_NE(log.find(" today\n"), std::string::npos);
  EXPECT_EQ(contents(path("new.lws")).substr(0, 1), "#");
}

TEST_F(OutputFilesTest, AFailedWriteIsReportedAtOnceClosesThatFileAndLeavesItIncomplete) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  struct Case {
    const char* name;
    SessionFilePaths paths;
    const char* incomplete;
  };
  const Case cases[] = {
      {"log", {"/dev/full", path("x.pcapng"), path("x.lws")}, "the log /dev/full"},
      {"capture", {path("x.log"), "/dev/full", path("x.lws")}, "the capture /dev/full"},
      {"recording", {path("x.log"), path("x.pcapng"), "/dev/full"}, "the recording /dev/full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The streams are shared by all cases, and the exact comparisons below need each case to start
    // with empty ones.
    out.str("");
    err.str("");
    {
      SessionFiles files(c.paths, "COM5", out, err);
      // /dev/full opens normally and fails only when written to, so the failure comes after a
      // successful start.
      ASSERT_TRUE(files.ok()) << files.error();
      files.received(0, Bytes{'a', 'b'});
      out << "ch0 2 bytes\n";
      // The second event comes after the failure: it shows that the error is not reported again
      // and that the other two outputs go on.
      files.received(1, Bytes{'c'});
      out << "ch1 1 byte\n";
      EXPECT_EQ(files.incomplete(), std::vector<std::string>{c.incomplete});
    }
    // Reported once, when it happened; the session printed on.
    std::string report = std::string("lanewire-monitor: cannot write ") + c.incomplete +
                         ": No space left on device (errno 28); it ends here, incomplete\n";
    EXPECT_EQ(err.str(), report);
    EXPECT_EQ(out.str(), "ch0 2 bytes\nch1 1 byte\n");
    // The other outputs have every event.
    if (c.paths.log != "/dev/full") {
      EXPECT_NE(contents(c.paths.log).find("ch1 1 byte"), std::string::npos);
    }
    if (c.paths.recording != "/dev/full") {
      EXPECT_NE(contents(c.paths.recording).find("1 \"c\""), std::string::npos);
    }
    if (c.paths.capture != "/dev/full") {
      // The two packet blocks alone take 104 bytes: each has 28 of block head, 6 of pseudo-header
      // and its data, padded to 36, then 16 of options and closing length.
      EXPECT_GT(contents(c.paths.capture).size(), 100u);
    }
  }
}

}  // namespace
}  // namespace lanewire::tools
