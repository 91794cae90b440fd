/*
 * Feeds a spectrum's frames to stages in steps, the stages working on what earlier steps brought
 * while the next block is analysed beside them. StreamPlane fills the window from analysed
 * samples, FeedPlane from a plane in memory, and both go through RunStep and then DropRead. The
 * window changes only on the calling thread between steps, so the jobs read it without a lock. The
 * last block needs one more step, because its rows join the window only once its own step is over.
 */
#include "plane_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "chunked_analysis.h"
#include "korimbal/transcription/errors.h"
#include "worker_pool.h"

namespace korimbal::transcription {

// Puts all new frames into a single job, which keeps the Frame() calls in order and on one thread
// at a time. The job holds the window by reference, so the window must outlive the step.
void FrameStage::Plan(const PlaneWindow& window, std::vector<std::function<void()>>& jobs) {
  const std::int32_t from = next_;
  const std::int32_t to = window.end;
  if (to <= from) return;
  next_ = to;  // the rows stay until the step's jobs have run
  jobs.push_back([this, &window, from, to] {
    for (std::int32_t f = from; f < to; ++f) Frame(f, window.Row(f));
  });
}

PlaneKeeper::PlaneKeeper(const AnalysisParams& params, double a4Frequency)
    : bins_(static_cast<std::size_t>(params.semitoneCount) * static_cast<std::size_t>(params.binsPerSemitone)) {
  spectrum_.params = params;
  spectrum_.a4Frequency = a4Frequency;
  spectrum_.plane.reserve(bins_ * static_cast<std::size_t>(std::max(0, params.frameCount)));
}

// The frame number is ignored: rows land in place because they arrive in order from frame 0. With
// 180 bins, frame 2 starts at value 360.
void PlaneKeeper::Frame(std::int32_t, const std::uint16_t* row) {
  spectrum_.plane.insert(spectrum_.plane.end(), row, row + bins_);
}

void HeldSamples::Read(std::int64_t count, std::int16_t* out) {
  // Compared by subtraction so that a huge count cannot overflow next_ + count; a refused read
  // leaves next_ where it was.
  if (count > frames() - next_) throw InternalError("read past the end of a held recording");
  std::memcpy(out, recording_.mono.data() + next_, static_cast<std::size_t>(count) * sizeof(std::int16_t));
  next_ += count;
}

void HeldSamples::ReadAgain(std::int64_t first, std::int64_t count, std::int16_t* out) {
  if (first < 0 || count > frames() - first) throw InternalError("read past the end of a held recording");
  std::memcpy(out, recording_.mono.data() + first, static_cast<std::size_t>(count) * sizeof(std::int16_t));
}

namespace {

// The frames no stage reads any more, dropped.
void DropRead(PlaneWindow& window, const std::vector<PlaneStage*>& stages) {
  // Starting from window.end drops every row when there are no stages. With rows [100, 300) held
  // and stages that need 250 and 180, keep is 180 and 80 rows go.
  std::int32_t keep = window.end;
  for (const PlaneStage* stage : stages) keep = std::min(keep, stage->Needs());
  if (keep > window.first) {
    window.rows.erase(window.rows.begin(), window.rows.begin() + static_cast<std::ptrdiff_t>(
                                                                    static_cast<std::size_t>(keep - window.first) *
                                                                    static_cast<std::size_t>(window.bins)));
    window.first = keep;
  }
}

// One step: the stages' jobs, then the analysis's (`chunks`), or the other
// way round where `chunksFirst`. The thread that ends the last of the
// stages' jobs runs their merges, beside the chunks still running (those
// write only their own rows, not the window).
// On the last step the tails that wait for no stage come first, then the
// jobs of the stages that tails wait for; the job that ends a tail's wait
// runs it.
void RunStep(PlaneWindow& window, const std::vector<PlaneStage*>& stages, std::vector<std::function<void()>>& chunks,
             int threads, const std::vector<StreamTail>& tails = {}, bool chunksFirst = false) {
  struct Planned {
    std::function<void()> job;
    std::vector<std::size_t> tails;  // those that wait for its stage
  };
  std::vector<Planned> waited, others;
  // The unfinished jobs of the stages each tail waits for, fully counted before any job starts.
  // Two stages with 2 and 1 jobs give 3, and the job that takes it from 1 to 0 runs the tail.
  std::vector<std::atomic<std::size_t>> left(tails.size());
  for (PlaneStage* stage : stages) {
    std::vector<std::size_t> waiting;
    for (std::size_t t = 0; t < tails.size(); ++t) {
      const std::vector<const PlaneStage*>& needs = tails[t].needs;
      if (!tails[t].afterMerges && std::find(needs.begin(), needs.end(), stage) != needs.end()) waiting.push_back(t);
    }
    std::vector<std::function<void()>> planned;
    stage->Plan(window, planned);
    for (std::size_t t : waiting) left[t] += planned.size();
    for (std::function<void()>& job : planned) (waiting.empty() ? others : waited).push_back({std::move(job), waiting});
  }
  std::vector<std::function<void()>> jobs;
  for (std::size_t t = 0; t < tails.size(); ++t) {
    // Those that wait for nothing, or for stages with nothing left to do.
    if (left[t] == 0 && !tails[t].afterMerges) jobs.push_back(tails[t].job);
  }
  std::atomic<std::size_t> running{waited.size() + others.size()};
  // Called once a step, so the stages merge one after another in list order. Tails without
  // afterMerges wait for jobs alone and may run before or beside these merges, so they must not
  // rely on this step's Merge().
  const auto merge = [&stages, &tails] {
    for (PlaneStage* stage : stages) stage->Merge();
    for (const StreamTail& tail : tails) {
      if (tail.afterMerges) tail.job();
    }
  };
  for (std::vector<Planned>* list : {&waited, &others}) {
    for (Planned& planned : *list) {
      jobs.push_back([&left, &tails, &running, &merge, planned = std::move(planned)] {
        planned.job();
        // fetch_sub returns the count before the subtraction, so exactly one job sees 1, and by
        // then every stage job's own work is done.
        const bool last = running.fetch_sub(1) == 1;
        for (std::size_t t : planned.tails) {
          if (left[t].fetch_sub(1) == 1) tails[t].job();
        }
        if (last) merge();
      });
    }
  }
  // Read before the jobs start, since running falls to 0 while they run. Without a stage job none
  // of them would call merge, so the calling thread does it afterwards.
  const bool anyStageJob = running > 0;
  jobs.insert(chunksFirst ? jobs.begin() : jobs.end(), std::make_move_iterator(chunks.begin()),
              std::make_move_iterator(chunks.end()));
  ForEachTogether(threads, jobs.size(), [&](std::size_t i) { jobs[i](); });
  if (!anyStageJob) merge();
}

}  // namespace

void FeedPlane(const Spectrum& spectrum, const std::vector<PlaneStage*>& stages, std::int32_t blockFrames,
               int threads) {
  const AnalysisParams& p = spectrum.params;
  PlaneWindow window;
  window.params = p;
  window.bins = p.semitoneCount * p.binsPerSemitone;
  window.complete = p.frameCount <= 0;
  const std::int32_t block = blockFrames > 0 ? blockFrames : std::max(1, p.frameCount);
  // The first pass has an empty window: 250 frames in blocks of 100 give steps ending at 0, 100,
  // 200 and 250. An empty plane is complete at once and still gets one step.
  for (;;) {
    std::vector<std::function<void()>> jobs;
    RunStep(window, stages, jobs, threads);
    if (window.complete) break;
    const std::int32_t end = std::min(p.frameCount, window.end + block);
    window.rows.insert(window.rows.end(), spectrum.plane.begin() + static_cast<std::ptrdiff_t>(window.end) * window.bins,
                       spectrum.plane.begin() + static_cast<std::ptrdiff_t>(end) * window.bins);
    window.end = end;
    window.complete = end >= p.frameCount;
    DropRead(window, stages);
  }
}

void StreamPlane(SampleSource& source, const StreamSettings& settings, const std::vector<PlaneStage*>& stages,
                 const Progress& progress, const std::vector<StreamTail>& tails) {
  ChunkedAnalysis job;
  job.params = settings.params;
  job.a4Frequency = settings.a4Frequency;
  job.plane = settings.plane;
  job.threads = std::max(1, settings.threads);
  job.chunkFrames = settings.chunkFrames;
  job.levelNumerator = settings.levelNumerator;
  job.levelDenominator = settings.levelDenominator;
  const std::vector<AnalysisChunk> chunks = PlanAnalysisChunks(job);
  const AnalysisParams& p = settings.params;
  const auto bins = static_cast<std::size_t>(p.semitoneCount) * static_cast<std::size_t>(p.binsPerSemitone);
  const int channels = p.channels == 2 ? 2 : 1;

  PlaneWindow window;
  window.params = p;
  window.bins = static_cast<std::int32_t>(bins);
  window.complete = p.frameCount <= 0;
  // The samples the next block's chunks read, [samplesFirst, samplesEnd),
  // where the source is not held.
  std::vector<std::int16_t> samples;
  std::int64_t samplesFirst = 0;
  std::int64_t samplesEnd = 0;
  Spares<ChunkBuffers> buffers;
  const std::size_t perBlock = static_cast<std::size_t>(job.threads);
  // Rounded up: 10 chunks on 4 threads make 3 blocks and so 4 steps. Without chunks only the final
  // step runs, and the tails with it.
  const std::size_t blocks = (chunks.size() + perBlock - 1) / perBlock;
  for (std::size_t step = 0; step <= blocks; ++step) {
    std::vector<std::function<void()>> jobs;
    std::vector<std::uint16_t> incoming;
    std::int32_t incomingFrames = 0;
    if (step < blocks) {
      const std::size_t b0 = step * perBlock;
      const std::size_t b1 = std::min(chunks.size(), b0 + perBlock);
      const std::int64_t need0 = chunks[b0].firstSample;
      std::int64_t need1 = need0;
      for (std::size_t c = b0; c < b1; ++c) {
        need1 = std::max(need1, chunks[c].endSample);
        incomingFrames += chunks[c].frameCount;
      }
      const std::int16_t* base = source.Held();
      if (base != nullptr) {
        base += need0 * channels;
      } else {
        if (need0 > samplesFirst) {
          // Samples shared with the previous block are kept, as Read only goes forward. Holding
          // [0, 1000) and needing [900, 2000), 900 are dropped and 1000 read in behind the 100
          // kept. If need0 lies past samplesEnd, the buffer is emptied and the gap is read too,
          // which keeps samplesEnd equal to the source's position.
          const std::int64_t drop = std::min(need0, samplesEnd) - samplesFirst;
          samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(drop * channels));
          samplesFirst += drop;
        }
        if (need1 > samplesEnd) {
          samples.resize(static_cast<std::size_t>((need1 - samplesFirst) * channels));
          source.Read(need1 - samplesEnd, samples.data() + (samplesEnd - samplesFirst) * channels);
          samplesEnd = need1;
        }
        base = samples.data() + (need0 - samplesFirst) * channels;
      }
      incoming.resize(static_cast<std::size_t>(incomingFrames) * bins);
      const std::int32_t firstFrame = chunks[b0].firstFrame;
      for (std::size_t c = b0; c < b1; ++c) {
        // The values captured by copy go out of scope before RunStep runs the jobs. Each chunk
        // writes its own rows of incoming, so their order does not depend on which chunk ends
        // first.
        jobs.push_back([&, c, base, need0, firstFrame] {
          std::shared_ptr<ChunkBuffers> own = buffers.Take();
          AnalyzeChunk(job, chunks[c], base + (chunks[c].firstSample - need0) * channels, *own,
                       incoming.data() + static_cast<std::size_t>(chunks[c].firstFrame - firstFrame) * bins);
          buffers.Give(std::move(own));
        });
      }
    }
    if (step == blocks) {
      buffers.Clear();  // the analysis's, no longer needed
      RunStep(window, stages, jobs, job.threads, tails);
      break;
    }
    RunStep(window, stages, jobs, job.threads, {}, settings.chunksFirst);
    // Appended only after RunStep returns, because the insert may move the rows while the stages'
    // jobs hold pointers into them.
    window.rows.insert(window.rows.end(), incoming.begin(), incoming.end());
    window.end += incomingFrames;
    window.complete = window.end >= p.frameCount;
    DropRead(window, stages);
    if (progress) progress(static_cast<double>(window.end) / std::max(1, p.frameCount));
  }
}

}  // namespace korimbal::transcription
