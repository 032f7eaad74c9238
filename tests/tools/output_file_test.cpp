// Opening a tool's output file: what is at the path decides whether it is
// written, and nothing there can redirect the output, hold the open, or be
// emptied by another name.
#include "output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace lanewire::tools {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  OutputFileTest() : directory(::testing::TempDir() + "lanewire_output_file." + std::to_string(getpid())) {
    fs::remove_all(directory);
    fs::create_directory(directory);
    std::ofstream(path("notes.txt")) << "precious\n";
  }
  ~OutputFileTest() override {
    for (int fd : readers) close(fd);
    fs::remove_all(directory);
  }

  std::string path(const char* name) const { return directory + "/" + name; }
  std::string notes() const {
    std::ifstream in(path("notes.txt"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A FIFO at `at`, with a reader when asked (held until the case ends).
  void fifo(const std::string& at, bool withReader) {
    ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
    if (withReader) readers.push_back(open(at.c_str(), O_RDONLY | O_NONBLOCK));
  }

  std::string directory;
  std::vector<int> readers;
};

enum class AtPath { LinkToAFile, DanglingLink, HardLinkOfAFile, FifoWithReader, FifoWithoutReader, Directory };

struct RefusalCase {
  const char* name;
  AtPath at;
  bool fifoAllowed;
  const char* reason;
};

class OutputRefusalTest : public OutputFileTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(OutputRefusalTest, IsRefusedAtOnceAndChangesNothing) {
  const RefusalCase& c = GetParam();
  std::string out = path("out");
  switch (c.at) {
    case AtPath::LinkToAFile: ASSERT_EQ(symlink(path("notes.txt").c_str(), out.c_str()), 0); break;
    case AtPath::DanglingLink: ASSERT_EQ(symlink(path("made-by-the-link").c_str(), out.c_str()), 0); break;
    case AtPath::HardLinkOfAFile: ASSERT_EQ(link(path("notes.txt").c_str(), out.c_str()), 0); break;
    case AtPath::FifoWithReader: fifo(out, true); break;
    case AtPath::FifoWithoutReader: fifo(out, false); break;
    case AtPath::Directory: fs::create_directory(out); break;
  }
  std::string reason;
  auto start = std::chrono::steady_clock::now();
  OpenedOutput opened = openOutput(out, OutputRules{.fifo = c.fifoAllowed, .readerWaitMs = 5000}, reason);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(opened.file, nullptr);
  if (opened.file != nullptr) std::fclose(opened.file);
  EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  EXPECT_LT(took, std::chrono::seconds(1)) << "the open waited";
  EXPECT_EQ(notes(), "precious\n");
  EXPECT_FALSE(fs::exists(path("made-by-the-link")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputRefusalTest,
    ::testing::Values(
        RefusalCase{"LinkToAFile", AtPath::LinkToAFile, true, "symbolic link"},
        RefusalCase{"DanglingLink", AtPath::DanglingLink, true, "symbolic link"},
        RefusalCase{"HardLinkOfAFile", AtPath::HardLinkOfAFile, true, "other names"},
        RefusalCase{"FifoWithAReaderWhereNoneIsAllowed", AtPath::FifoWithReader, false, "FIFO, not a regular file"},
        RefusalCase{"FifoWithoutAReaderWhereNoneIsAllowed", AtPath::FifoWithoutReader, false, "FIFO, not a regular file"},
        RefusalCase{"Directory", AtPath::Directory, true, "Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Made 0600 whatever the umask allows, and less where it asks for less.
TEST_F(OutputFileTest, NewFileIsTheUsersAloneUnlessTheUmaskAsksForLess) {
  for (auto [umaskBits, expected] : {std::pair{022, 0600}, std::pair{0, 0600}, std::pair{0277, 0400}}) {
    SCOPED_TRACE(umaskBits);
    std::string out = path("new");
    mode_t saved = umask(static_cast<mode_t>(umaskBits));
    std::string reason;
    OpenedOutput opened = openOutput(out, OutputRules{}, reason);
    umask(saved);
    ASSERT_NE(opened.file, nullptr) << reason;
    EXPECT_TRUE(opened.made);
    EXPECT_TRUE(opened.regular);
    std::fclose(opened.file);
    struct stat status{};
    ASSERT_EQ(stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, static_cast<mode_t>(expected));
    fs::remove(out);
  }
}

// An existing file keeps what it holds until emptied, and is emptied through
// the descriptor even when its name has gone to something else meanwhile.
TEST_F(OutputFileTest, EmptyingGoesThroughTheOpenFileNotItsName) {
  std::string out = path("old.pcapng");
  std::ofstream(out) << std::string(1000, 'c');
  std::string reason;
  OpenedOutput opened = openOutput(out, OutputRules{.binary = true}, reason);
  ASSERT_NE(opened.file, nullptr) << reason;
  EXPECT_FALSE(opened.made);
  EXPECT_EQ(fs::file_size(out), 1000u);
  fs::rename(out, path("moved"));
  ASSERT_EQ(symlink(path("notes.txt").c_str(), out.c_str()), 0);  // the name now leads elsewhere
  EXPECT_TRUE(emptyOutput(opened.file, reason)) << reason;
  std::fputs("new", opened.file);
  std::fclose(opened.file);
  EXPECT_EQ(fs::file_size(path("moved")), 3u);
  EXPECT_EQ(notes(), "precious\n");
}

// Where a FIFO is allowed (a capture for Wireshark), one of the user's own is
// written once its reader is there; without one, the wait ends at its bound
// or as soon as a stop is asked for.
TEST_F(OutputFileTest, AllowedFifoIsWrittenOnceReadAndItsReaderIsAwaitedNoLongerThanAllowed) {
  std::string out = path("capture");
  fifo(out, true);
  std::string reason;
  OpenedOutput opened = openOutput(out, OutputRules{.binary = true, .fifo = true, .readerWaitMs = 1000}, reason);
  ASSERT_NE(opened.file, nullptr) << reason;
  EXPECT_FALSE(opened.regular);
  std::fputs("pcap", opened.file);
  std::fflush(opened.file);
  char got[8] = {};
  EXPECT_EQ(read(readers.back(), got, sizeof got), 4);
  std::fclose(opened.file);
  close(readers.back());
  readers.pop_back();

  using Clock = std::chrono::steady_clock;
  for (bool stopAsked : {false, true}) {
    SCOPED_TRACE(stopAsked ? "stop asked" : "no reader comes");
    auto start = Clock::now();
    OutputRules rules{.fifo = true, .readerWaitMs = 600, .stopped = [&] { return stopAsked; }};
    EXPECT_EQ(openOutput(out, rules, reason).file, nullptr);
    auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_NE(reason.find("no program opened the FIFO"), std::string::npos) << reason;
    if (stopAsked) EXPECT_LT(tookMs, 300);
    else EXPECT_GE(tookMs, 550);
    EXPECT_LT(tookMs, 2000);
  }
}

}  // namespace
}  // namespace lanewire::tools
