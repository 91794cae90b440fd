// The analysis as a stream: the recording read and analysed block after
// block, and every stage that reads the plane (the onset curve, the note
// model, the chords' profiles, the picture's overview, ...) fed the frames
// as they are produced, so that nothing of the size of the recording is
// held beyond what each stage keeps of it.
//
// A block is one round of analysis chunks, one per thread, of at most five
// seconds of frames each. At every step the pool runs, side by side, the
// work each stage asks for on the frames analysed so far (Plan) and the
// next block's chunks, the stages' jobs first (the longest, the note
// model's units, come from the stage listed first), so that no long job
// starts last (or the chunks first, where the settings say so); then each
// stage takes its results in order (Merge), and the
// rows no stage needs any more are dropped. A stage sees every frame
// whatever the thread count and the blocks, so its results do not depend
// on either.
//
// A stage of per-frame features (a beat model's inputs, say) derives from
// FrameStage and writes Frame(): called once for every frame, in order, on
// one thread at a time, beside the other stages' work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "korimbal.h"
#include "korimbal/transcription/transcription.h"

namespace korimbal::transcription {

// The frames of the plane analysed so far that the stages still read.
struct PlaneWindow {
  AnalysisParams params{};  // the whole recording's
  std::int32_t bins = 0;    // values per frame
  std::int32_t first = 0;   // the first frame held
  std::int32_t end = 0;     // frames analysed so far
  bool complete = false;    // every frame of the recording is analysed
  std::vector<std::uint16_t> rows;  // frames [first, end)

  std::int32_t frames() const { return params.frameCount; }
  const std::uint16_t* Row(std::int32_t frame) const {
    return rows.data() + static_cast<std::size_t>(frame - first) * static_cast<std::size_t>(bins);
  }
};

class PlaneStage {
 public:
  virtual ~PlaneStage() = default;
  // Adds the jobs that the frames analysed so far allow; they run side by
  // side with each other and with the analysis of the next block, and the
  // window does not change while they run.
  virtual void Plan(const PlaneWindow& window, std::vector<std::function<void()>>& jobs) = 0;
  // After the stages' jobs of the step, on one thread, beside the analysis
  // of the next block (the window does not change while it runs).
  virtual void Merge() {}
  // The first frame the stage will still read.
  virtual std::int32_t Needs() const = 0;
};

// A stage that reads every frame once, in order: Frame() for each, from one
// job a step.
class FrameStage : public PlaneStage {
 public:
  void Plan(const PlaneWindow& window, std::vector<std::function<void()>>& jobs) override;
  std::int32_t Needs() const override { return next_; }

 protected:
  virtual void Frame(std::int32_t frame, const std::uint16_t* row) = 0;

 private:
  std::int32_t next_ = 0;
};

// The whole plane, kept: for the stages that read it after the analysis
// (the library's note chain).
class PlaneKeeper : public FrameStage {
 public:
  explicit PlaneKeeper(const AnalysisParams& params, double a4Frequency);
  Spectrum Take() { return std::move(spectrum_); }

 protected:
  void Frame(std::int32_t frame, const std::uint16_t* row) override;

 private:
  Spectrum spectrum_;
  std::size_t bins_;
};

// The recording's mono 16-bit samples, read in order.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual std::int64_t frames() const = 0;
  // The next `count` samples into `out`; throws InputError.
  virtual void Read(std::int64_t count, std::int16_t* out) = 0;
  // All of them where the recording is held in memory, else null.
  virtual const std::int16_t* Held() const { return nullptr; }
  // `count` samples from the `first`th again, whatever has been read.
  virtual void ReadAgain(std::int64_t first, std::int64_t count, std::int16_t* out) = 0;
};

// A recording held in memory.
class HeldSamples : public SampleSource {
 public:
  explicit HeldSamples(const Recording& recording) : recording_(recording) {}
  std::int64_t frames() const override { return recording_.frames(); }
  void Read(std::int64_t count, std::int16_t* out) override;
  const std::int16_t* Held() const override { return recording_.mono.data(); }
  void ReadAgain(std::int64_t first, std::int64_t count, std::int16_t* out) override;

 private:
  const Recording& recording_;
  std::int64_t next_ = 0;
};

struct StreamSettings {
  AnalysisParams params{};  // of the whole recording: mono 16-bit, frameCount frames
  double a4Frequency = 440.0;
  int plane = KORIMBAL_PLANE_MIX;
  std::int32_t levelNumerator = 1;  // each sample analysed as v * numerator / denominator
  std::int32_t levelDenominator = 1;
  int threads = 1;
  int chunkFrames = 0;  // frames per analysis chunk; 0: chosen from the threads and length
  // Each step's chunks before the stages' jobs rather than after: slower
  // (the note model's long units start later and the merges wait for the
  // chunks) but, on long recordings, lower at the peak.
  bool chunksFirst = false;
};

// Work that reads only some stages' results (the tempo and beats read the
// onset curves, not the notes): run on the pool as soon as those stages
// have taken their last frames, beside the other stages' last jobs, rather
// than after the stream; with no stages named, at the start of the last
// step. The stages in `needs` must be among the stream's. A tail `after
// merges` runs once every stage's last jobs and merges are done (beside the
// other tails), and may free the stages: the stream reads none after it.
struct StreamTail {
  std::vector<const PlaneStage*> needs;
  std::function<void()> job;
  bool afterMerges = false;
};

// Analyses the source block after block on the current pool and feeds the
// stages; `progress` (0 .. 1) follows the frames analysed; the tails have
// run when it returns. Throws InputError (the source), InternalError (the
// library), and what a tail throws.
void StreamPlane(SampleSource& source, const StreamSettings& settings, const std::vector<PlaneStage*>& stages,
                 const Progress& progress, const std::vector<StreamTail>& tails = {});

// Feeds a plane already in memory to the stages as StreamPlane would,
// `blockFrames` frames a step (0: all at once): for hosts and tests that
// hold a plane. The stages' jobs run on the current pool.
void FeedPlane(const Spectrum& spectrum, const std::vector<PlaneStage*>& stages, std::int32_t blockFrames = 0,
               int threads = 1);

// Objects worth keeping from one job to the next (a unit's buffers), handed
// to one job at a time; `make` makes another where none is spare.
template <typename T>
class Spares {
 public:
  explicit Spares(std::function<std::shared_ptr<T>()> make = [] { return std::make_shared<T>(); })
      : make_(std::move(make)) {}
  std::shared_ptr<T> Take() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!spare_.empty()) {
        std::shared_ptr<T> one = std::move(spare_.back());
        spare_.pop_back();
        return one;
      }
    }
    return make_();
  }
  void Give(std::shared_ptr<T> one) {
    const std::lock_guard<std::mutex> hold(lock_);
    spare_.push_back(std::move(one));
  }
  // Those kept, freed.
  void Clear() {
    const std::lock_guard<std::mutex> hold(lock_);
    spare_.clear();
  }

 private:
  std::function<std::shared_ptr<T>()> make_;
  std::mutex lock_;
  std::vector<std::shared_ptr<T>> spare_;
};

}  // namespace korimbal::transcription
