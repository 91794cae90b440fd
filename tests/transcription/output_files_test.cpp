/*
 * Checks that OutputFile delivers a target only through its temporary file: the contents go to
 * temporaryPath(), Commit() puts them in place, and destruction without Commit() discards them.
 * The tests work in a folder of their own, so Files() shows whatever was left behind. The harder
 * targets are long names, aliases of the input, pipes, symbolic links and runs ended by a signal.
 */
#include "korimbal/transcription/output_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "korimbal/transcription/errors.h"
#include "temp_path.h"

namespace korimbal::transcription {
namespace {

namespace fs = std::filesystem;

// A fresh folder of the system's temporary folder, removed afterwards.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that died before TearDown may have left.
    fs::remove_all(folder_);
    fs::create_directory(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string In(const std::string& name) const { return (fs::path(folder_) / name).string(); }
  // Lists names starting with a dot too, so a hidden temporary file would be noticed; the order is
  // unspecified.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  static void Put(const std::string& path, const std::string& text) {
    // The stream is a temporary, closed at the end of the statement, so the text is on file before
    // a following Commit().
    std::ofstream(path, std::ios::binary) << text;
  }
  // Reads to the end of the file, which on a pipe means until the writer closes it. A file that
  // cannot be opened gives an empty string.
  static std::string Get(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
  }

  std::string folder_;
};

TEST_F(OutputFileTest, NamesUpToTheLongestFileNameAreWritten) {
  // A temporary name made by adding to a 255-character name would exceed the limit, so it has to
  // be shortened.
  for (const std::size_t length : {1u, 242u, 255u}) {
    const std::string target = In(std::string(length, 'n'));
    OutputFile out(target);
    EXPECT_LE(fs::path(out.temporaryPath()).filename().string().size(), 255u);
    Put(out.temporaryPath(), "contents");
    out.Commit();
    EXPECT_EQ(Get(target), "contents") << length;
    // With the target gone, anything Files() still finds is a leftover.
    fs::remove(target);
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(OutputFileTest, WriterErrorsNameTheOutputNotTheTemporaryFile) {
  const std::string target = In("song.wav");
  OutputFile out(target);
  try {
    out.Write([](const std::string& path) { throw OutputError(path + ": write error"); });
    ADD_FAILURE() << "no error";
  } catch (const OutputError& e) {
    EXPECT_EQ(std::string(e.what()), target + ": write error");
  }
}

TEST_F(OutputFileTest, TheInputIsNeverTheOutputByAnyName) {
  const std::string input = In("a.wav");
  Put(input, "input");
  fs::create_hard_link(input, In("b.wav"));
  fs::create_symlink(input, In("c.wav"));
  // The hard link b.wav has a path of its own even when resolved, so comparing paths is not
  // enough; the files' identity must be compared.
  for (const std::string& name : {input, folder_ + "/./a.wav", In("b.wav"), In("c.wav")}) {
    EXPECT_THROW(OutputFile(name, {input}), OutputError) << name;
  }
  EXPECT_NO_THROW(OutputFile(In("d.wav"), {input}));
  EXPECT_EQ(Get(input), "input");
}

TEST_F(OutputFileTest, AFifoIsWrittenIntoNotReplaced) {
  const std::string fifo = In("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a pipe for writing waits for a reader, so this thread must be running before Commit().
  std::thread reader([&] { received = Get(fifo); });
  {
    OutputFile out(fifo);
    EXPECT_NE(fs::path(out.temporaryPath()).parent_path(), fs::path(folder_));
    Put(out.temporaryPath(), "streamed");
    out.Commit();
    EXPECT_FALSE(fs::exists(out.temporaryPath()));
  }
  // Joined before received is read, since the thread writes it.
  reader.join();
  EXPECT_EQ(received, "streamed");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(OutputFileTest, ASymbolicLinkIsFollowedAndStays) {
  fs::create_directory(In("sub"));
  Put(In("sub/real.wav"), "old");
  // The link's text is relative to the folder holding the link, not to the working directory.
  fs::create_symlink("sub/real.wav", In("link.wav"));
  OutputFile out(In("link.wav"));
  // The temporary file stands beside the real file; a rename onto link.wav would replace the link
  // itself.
  EXPECT_EQ(fs::path(out.temporaryPath()).parent_path(), fs::path(In("sub")));
  Put(out.temporaryPath(), "new");
  out.Commit();
  EXPECT_TRUE(fs::is_symlink(In("link.wav")));
  EXPECT_EQ(Get(In("sub/real.wav")), "new");
}

TEST_F(OutputFileTest, FailedRunsLeaveNoTemporaryFile) {
  {
    OutputFile out(In("unfinished.wav"));
    Put(out.temporaryPath(), "half");
  }
  EXPECT_TRUE(Files().empty());
  EXPECT_THROW(OutputFile(In("missing/x.wav")), OutputError);
  // Braces are needed: with parentheses the statement would declare a variable named folder_.
  EXPECT_THROW(OutputFile{folder_}, OutputError);
}

TEST_F(OutputFileTest, TerminatingSignalsRemoveTemporaryFilesAndStillEndTheProcess) {
  for (const int signal : {SIGINT, SIGTERM}) {
    // Runs in a child process. A signal's default action runs no destructors, so the files must be
    // removed while handling it, and the process must then still die of that same signal instead
    // of exiting normally.
    EXPECT_EXIT(
        {
          OutputFile first(In("first.wav"));
          OutputFile second(In("second.mid"));
          Put(first.temporaryPath(), "half");
          std::raise(signal);
        },
        ::testing::KilledBySignal(signal), "");
    EXPECT_TRUE(Files().empty()) << signal;
  }
}

}  // namespace
}  // namespace korimbal::transcription
