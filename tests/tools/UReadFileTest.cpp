#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/UReadFile.h"

namespace {

namespace fs = std::filesystem;

class ReadSmallFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() /
        ("voq-readfile-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path folder_;
};

TEST_F(ReadSmallFile, ReadsAFileUpToItsLimitWhole) {
  const std::string bytes(40000, 'x');  // more than one buffer's worth
  const auto read = tools::ReadSmallFile(Write("at-limit", bytes), bytes.size());
  ASSERT_TRUE(read) << read.failure().message;
  EXPECT_EQ(*read, bytes);
  const auto empty = tools::ReadSmallFile(Write("empty", ""), 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
}

TEST_F(ReadSmallFile, RefusesWhatIsNotASmallRegularFile) {
  const auto large = tools::ReadSmallFile(Write("over", std::string(40001, 'x')), 40000);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.failure().error, tools::ReadFileError::TooLarge);
  const auto folder = tools::ReadSmallFile(folder_.string(), 100);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.failure().error, tools::ReadFileError::NotRegular);
  EXPECT_EQ(folder.failure().message, "not a regular file");
}

// The failure holds the errno of the call that failed, whatever errno says
// once the call has returned (the file's close has run by then).
TEST_F(ReadSmallFile, AFailureHoldsTheErrnoOfTheFailingCall) {
  struct Case {
    const char* what;
    std::string path;
    int errnoValue;
  };
  std::vector<Case> cases = {{"missing", (folder_ / "none").string(), ENOENT}};
#ifndef _WIN32
  fs::create_symlink("loop", folder_ / "loop");
  cases.push_back({"a link to itself: the open fails", (folder_ / "loop").string(), ELOOP});
  // Opened, then its first read fails: the page at address 0 is not mapped.
  cases.push_back({"a read that fails after the open", "/proc/self/mem", EIO});
#endif
  for (const Case& c : cases) {
    errno = 0;
    const auto read = tools::ReadSmallFile(c.path, 100);
    errno = EPERM;
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.failure().error, std::error_code(c.errnoValue, std::generic_category())) << c.what;
    EXPECT_EQ(read.failure().message, std::strerror(c.errnoValue)) << c.what;
  }
}

#ifndef _WIN32

// What ReadSmallFile refuses unopened, ReadWholeFile reads: a pipe to its
// end, and a folder fails on its read with the read's errno.
TEST_F(ReadSmallFile, ReadWholeFileReadsAPipeAndSaysWhyAFolderFails) {
  const std::string fifo = (folder_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes(40000, 'y');
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
  const auto read = tools::ReadWholeFile(fifo);
  writer.join();
  ASSERT_TRUE(read) << read.failure().message;
  EXPECT_EQ(*read, bytes);

  const auto folder = tools::ReadWholeFile(folder_.string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.failure().error, std::error_code(EISDIR, std::generic_category()));
}

#endif

}  // namespace
