// The one planner of the command line's and the batch runner's runs: which
// files, where their outputs go, what is refused.
#include "korimbal/transcription/job_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "korimbal/transcription/errors.h"
#include "temp_path.h"

namespace korimbal::transcription {
namespace {

namespace fs = std::filesystem;

class JobPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = TempPath("plan");
    fs::remove_all(root_);
    for (const char* name : {"in/a.wav", "in/x/b.FLAC", "in/x/y/c.mp3", "in/x/notes.txt", "in/.hidden/h.wav",
                             "other/d.wav", "other/e.aiff", "twins/t.wav", "twins/t.flac", "empty/readme.txt"}) {
      fs::create_directories((fs::path(root_) / name).parent_path());
      std::ofstream(fs::path(root_) / name) << "x";
    }
    before_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(before_);
    fs::remove_all(root_);
  }
  std::string root_;
  fs::path before_;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Jobs(const JobPlan& plan) {
  Pairs out;
  for (const PlannedJob& job : plan.jobs) out.emplace_back(job.input, job.stem);
  return out;
}

TEST_F(JobPlanTest, OutputsMirrorTheInputsBelowTheirCommonFolder) {
  struct Case {
    std::vector<std::string> inputs;
    std::vector<std::string> listed;
    bool recursive;
    Pairs jobs;  // (input, stem) with -o out
  };
  const Case cases[] = {
      // A file: its outputs right under the output folder.
      {{"in/x/y/c.mp3"}, {}, false, {{"in/x/y/c.mp3", "out/c"}}},
      // A folder: its files, and with recursive its tree, in name order;
      // suffixes in any case; dot folders too when named by a folder.
      {{"in"}, {}, false, {{"in/a.wav", "out/a"}}},
      {{"in"},
       {},
       true,
       {{"in/.hidden/h.wav", "out/.hidden/h"}, {"in/a.wav", "out/a"}, {"in/x/b.FLAC", "out/x/b"},
        {"in/x/y/c.mp3", "out/x/y/c"}}},
      // Two folders keep their places; files named apart keep theirs.
      {{"in/x", "other"},
       {},
       true,
       {{"in/x/b.FLAC", "out/in/x/b"}, {"in/x/y/c.mp3", "out/in/x/y/c"}, {"other/d.wav", "out/other/d"},
        {"other/e.aiff", "out/other/e"}}},
      {{"in/a.wav", "other/d.wav"}, {}, false, {{"in/a.wav", "out/in/a"}, {"other/d.wav", "out/other/d"}}},
      // A pattern matches below its fixed part (** into subfolders, not into
      // dot folders); a file named twice is one job.
      {{"in/**/*", "in/a.wav"},
       {},
       false,
       {{"in/a.wav", "out/a"}, {"in/x/b.FLAC", "out/x/b"}, {"in/x/y/c.mp3", "out/x/y/c"}}},
      // Listed paths are taken as they are, missing or not.
      {{"other/*.aiff"}, {"other/d.wav", "", "other/missing.wav"}, false,
       {{"other/e.aiff", "out/e"}, {"other/d.wav", "out/d"}, {"other/missing.wav", "out/missing"}}},
  };
  for (const Case& c : cases) {
    const JobPlan plan = PlanJobs(c.inputs, c.listed, PlanSettings{"out", c.recursive});
    EXPECT_EQ(Jobs(plan), c.jobs) << c.inputs[0];
    EXPECT_TRUE(plan.errors.empty()) << plan.errors[0];
    EXPECT_TRUE(plan.refused.empty()) << c.inputs[0];
  }
  // Without an output folder, beside each recording.
  EXPECT_EQ(Jobs(PlanJobs({"in/x"}, {}, PlanSettings{"", true})),
            (Pairs{{"in/x/b.FLAC", "in/x/b"}, {"in/x/y/c.mp3", "in/x/y/c"}}));
  EXPECT_EQ(Jobs(PlanJobs({"other/d.wav"}, {}, PlanSettings{})), (Pairs{{"other/d.wav", "other/d"}}));
  EXPECT_FALSE(PlanJobs({"other/d.wav"}, {}, PlanSettings{}).batch);
  EXPECT_TRUE(PlanJobs({"other"}, {}, PlanSettings{}).batch);
}

TEST_F(JobPlanTest, RefusesWhatNamesNothingAndOutputsThatCollide) {
  const JobPlan plan = PlanJobs({"twins", "nothing.wav", "in/*.ogg", "empty"}, {}, PlanSettings{"out", false});
  // t.flac comes first by name; t.wav's outputs would replace its own.
  EXPECT_EQ(Jobs(plan), (Pairs{{"twins/t.flac", "out/t"}}));
  ASSERT_EQ(plan.refused.size(), 1u);
  EXPECT_EQ(plan.refused[0].second, "twins/t.wav: its outputs would replace those of twins/t.flac");
  EXPECT_EQ(plan.errors, (std::vector<std::string>{"nothing.wav: no such file or folder", "in/*.ogg: no file matches",
                                                   "empty: the folder holds no audio files"}));
}

TEST_F(JobPlanTest, RefusesOutputsOverInputsOtherOutputsAndTheSummary) {
  fs::create_hard_link("other/d.wav", "other/d.notes.txt");  // another name of an input
  fs::create_directory_symlink("../in", "other/link");
  fs::create_symlink("gone.wav", "empty/dangling.wav");
  PlanSettings settings{"", false, {".notes.txt", ".csv"}, "in/a.csv"};
  const JobPlan plan = PlanJobs({"other/d.wav", "other/e.aiff", "in/a.wav", "empty"}, {}, settings);
  EXPECT_EQ(Jobs(plan), (Pairs{{"other/e.aiff", "other/e"}}));
  using Refused = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(plan.refused,
            (Refused{{"empty/dangling.wav", "empty/dangling.wav: no such file (a symbolic link to gone.wav)"},
                     {"other/d.wav", "other/d.wav: its output other/d.notes.txt would replace the input other/d.wav"},
                     {"in/a.wav", "in/a.wav: its output in/a.csv would replace the run's summary"}}));
  EXPECT_TRUE(plan.errors.empty());
  // A summary over an input, by a link's name too, refuses the run.
  settings.summary = "other/link/a.wav";
  EXPECT_THROW(PlanJobs({"in/a.wav"}, {}, settings), InputError);
}

TEST(AudioFiles, AreKnownByTheirSuffixInAnyCase) {
  for (const char* name : {"a.wav", "b.FLAC", "c.Mp3", "d.opus", "dir/e.aiff"}) EXPECT_TRUE(IsAudioFileName(name)) << name;
  for (const char* name : {"a.txt", "wav", "b.wav.part", "c.mid"}) EXPECT_FALSE(IsAudioFileName(name)) << name;
}

}  // namespace
}  // namespace korimbal::transcription
