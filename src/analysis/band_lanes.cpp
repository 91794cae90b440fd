#include "analysis/band_lanes.h"

#include <numeric>

#include "analysis/spectrum_planes.h"

namespace korimbal::analysis {

extern const LanePath kLanePathScalar;
#if KORIMBAL_LANES_SSE2
extern const LanePath kLanePathSse2;
#endif
#if KORIMBAL_LANES_AVX2
extern const LanePath kLanePathAvx2;
#endif
#if KORIMBAL_LANES_AVX512
extern const LanePath kLanePathAvx512;
#endif

const LanePath& LanePathFor(Isa isa) noexcept {
  switch (isa) {
#if KORIMBAL_LANES_SSE2
    case Isa::kSse2:
      return kLanePathSse2;
#endif
#if KORIMBAL_LANES_AVX2
    case Isa::kAvx2:
      return kLanePathAvx2;
#endif
#if KORIMBAL_LANES_AVX512
    case Isa::kAvx512:
      return kLanePathAvx512;
#endif
    default:
      return kLanePathScalar;
  }
}

namespace {

// Frame strides above this leave too few frames per lane group to pay.
constexpr std::int64_t kMaxFrameStride = 128;
// Longer windows than this are rare enough to stay scalar, which bounds the
// weight tables.
constexpr std::int64_t kMaxLaneWindow = 1 << 16;
// Lane results of one kernel call, per channel.
constexpr int kMaxLanes = 64;
// The flag that selects plane q of a stereo frame.
constexpr std::int32_t kPlaneFlags[kPlaneCount] = {ANA_MIX, ANA_SIDE, ANA_MID, ANA_LEFT | ANA_MIX,
                                                   ANA_RIGHT | ANA_MIX};

}  // namespace

bool BandLanes::Prepare(const OctaveLevels& levels, const AnalysisParams& params,
                        const double* frequencies, WindowCounts counts, const double* sineTable,
                        const double* windowTable, Isa isa) noexcept {
  params_ = &params;
  const bool stereo = params.channels == 2;
  left_ = &levels.left;
  right_ = stereo ? &levels.right : nullptr;
  sine_ = sineTable;
  window_ = windowTable;
  path_ = LanePathFor(isa);
  groups_ = stereo ? path_.stereoGroups : path_.monoGroups;
  lanes_ = path_.registerLanes * groups_;
  binCount_ = BinCount(params);
  offsets_ = ComputeSubWindowOffsets(params);

  const std::int64_t rate = params.sampleRate;
  const std::int64_t fps = params.framesPerSecond;
  const bool strided = rate > 0 && fps > 0 && lanes_ <= kMaxLanes;
  const std::int64_t g = strided ? std::gcd(rate, fps) : 1;
  std::int64_t largestSpan = lanes_;
  for (int j = 0; j < kOctaveLevelCount; ++j) {
    LevelPlan& level = levels_[j];
    level = LevelPlan{};
    if (!strided) continue;
    // m_j*rate/fps must be a whole multiple of 2^j: m_j = F'*2^j/gcd(2^j, H')
    // with F' = fps/g and H' = rate/g; then D_j = H'/gcd(2^j, H').
    const std::int64_t power = std::int64_t{1} << j;
    const std::int64_t common = std::gcd(power, rate / g);
    level.frameStride = fps / g * (power / common);
    level.laneStride = rate / g / common;
    level.onLanes = level.frameStride <= kMaxFrameStride &&
                    LevelLength(params.sampleCount, j) > 0 &&
                    (*left_)[static_cast<std::size_t>(j)] != nullptr;
    // Rows of fewer lanes where the frames run out before all lanes of a
    // row are used; each call then takes several lane groups.
    level.rowLanes = lanes_;
    while (level.rowLanes > path_.registerLanes &&
           (level.rowLanes / 2) * level.frameStride >= params.frameCount &&
           lanes_ / (level.rowLanes / 2) <= level.frameStride) {
      level.rowLanes /= 2;
    }
  }

  bins_ = core::ScratchBuffer<BinPlan>(binCount_);
  order_ = core::ScratchBuffer<std::size_t>(binCount_);
  if (!bins_.ok() || !order_.ok()) return false;
  std::size_t weightValues = 0;
  std::int64_t longest[kOctaveLevelCount] = {};
  for (std::size_t i = 0; i < binCount_; ++i) {
    BinPlan& bin = bins_[i];
    bin.view = ViewBin(*left_, right_, frequencies[i], counts.counts[i], params);
    bin.window = WindowPlan{};
    bin.weightsAt = 0;
    bin.onLanes = false;
    bin.headDone = 0;
    const int j = bin.view.levelIndex;
    if (j < 0 || !levels_[j].onLanes || bin.view.count <= 0) continue;
    const std::int64_t full =
        WindowLength(params.windowShape, bin.view.level.rate, bin.view.frequency);
    if (full < 1 || full > bin.view.level.length || full > kMaxLaneWindow) continue;
    bin.onLanes = true;
    bin.window.length = full;
    bin.weightsAt = weightValues;
    weightValues += 3 * static_cast<std::size_t>(full);
    if (full > longest[j]) longest[j] = full;
  }
  weights_ = core::ScratchBuffer<double>(weightValues);
  if (!weights_.ok()) return false;

  // Lane bins level by level, then the rest.
  std::size_t at = 0;
  std::size_t rowCapacity = 0;
  for (int j = 0; j < kOctaveLevelCount; ++j) {
    LevelPlan& level = levels_[j];
    level.firstBin = at;
    for (std::size_t i = 0; i < binCount_; ++i) {
      if (bins_[i].onLanes && bins_[i].view.levelIndex == j) order_[at++] = i;
    }
    level.endBin = at;
    if (level.endBin == level.firstBin) level.onLanes = false;
    if (!level.onLanes) continue;
    // A sub-block's windows start within D_j + 2 samples of each other's
    // lane-0 start, give or take half the longest window, and end a window
    // later.
    level.rowCapacity = static_cast<std::size_t>(level.laneStride + 4 + 2 * longest[j]);
    if (level.rowCapacity > rowCapacity) rowCapacity = level.rowCapacity;
    if (level.frameStride * level.rowLanes > largestSpan) {
      largestSpan = level.frameStride * level.rowLanes;
    }
  }
  scalarBins_ = binCount_ - at;
  for (std::size_t i = 0; i < binCount_; ++i) {
    if (!bins_[i].onLanes) order_[at++] = i;
  }
  for (std::size_t i = 0; i < binCount_; ++i) {
    const BinPlan& bin = bins_[i];
    if (bin.onLanes) {
      bins_[i].window =
          PlanWindow(params.windowShape, bin.window.length, bin.view.level.rate,
                     bin.view.frequency, sineTable, windowTable, weights_.data() + bin.weightsAt);
    }
  }

  blockFrames_ = largestSpan;
  std::size_t levelBins = 0;
  for (const LevelPlan& level : levels_) {
    if (level.endBin - level.firstBin > levelBins) levelBins = level.endBin - level.firstBin;
  }
  // Row strides a power of two apart would map every row to the same few
  // cache sets; an odd number of cache lines more spreads them.
  pairStride_ = static_cast<std::size_t>(blockFrames_) + 8;
  stageStride_ = static_cast<std::size_t>(blockFrames_) + 32;
  stage_ = core::ScratchBuffer<std::uint16_t>(levelBins * kPlaneCount * stageStride_);
  if (!stage_.ok()) return false;
  const std::size_t lanes = static_cast<std::size_t>(lanes_);
  const std::size_t pairValues = pairStride_ * kPairValuesPerBin;
  for (int ch = 0; ch < (stereo ? 2 : 1); ++ch) {
    rows_[ch] = core::ScratchBuffer<double>(rowCapacity * lanes);
    pairs_[ch] = core::ScratchBuffer<double>(pairValues);
    if (!rows_[ch].ok() || !pairs_[ch].ok()) return false;
  }
  return true;
}

std::int64_t BandLanes::Centre(const BinPlan& bin, std::int32_t m,
                               std::int64_t frame) const noexcept {
  return (offsets_.part[bin.view.count][m] + FrameAnchor(frame, *params_) +
          params_->sampleOffset) >>
         bin.view.levelIndex;
}

void BandLanes::AnalyzeBlock(std::uint16_t* spectrum, std::int64_t first,
                             std::int64_t count) noexcept {
  AnalyzeScalarBins(spectrum, first, count);
  for (int j = 0; j < kOctaveLevelCount; ++j) {
    if (levels_[j].onLanes) AnalyzeLaneLevel(j, spectrum, first, first + count);
  }
}

void BandLanes::AnalyzeScalarBins(std::uint16_t* spectrum, std::int64_t first,
                                  std::int64_t count) noexcept {
  const std::size_t frameValues = static_cast<std::size_t>(kPlaneCount) * binCount_;
  const bool stereo = right_ != nullptr;
  for (std::int64_t k = first; k < first + count; ++k) {
    std::uint16_t* frame = spectrum + frameValues * static_cast<std::size_t>(k);
    const std::int64_t base = FrameAnchor(k, *params_) + params_->sampleOffset;
    for (std::size_t at = binCount_ - scalarBins_; at < binCount_; ++at) {
      const std::size_t i = order_[at];
      double l[kPairValuesPerBin];
      double r[kPairValuesPerBin];
      AnalyzeBinFrame(bins_[i].view, offsets_, base, l, stereo ? r : nullptr, *params_, sine_,
                      window_);
      WriteBinPlanes(frame, binCount_, i, bins_[i].view.count, l, stereo ? r : nullptr, *params_);
    }
  }
}

void BandLanes::AnalyzeLaneLevel(int j, std::uint16_t* spectrum, std::int64_t first,
                                 std::int64_t end) noexcept {
  const LevelPlan& level = levels_[j];
  const std::int64_t lanes = level.rowLanes;
  const std::int64_t n = LevelLength(params_->sampleCount, j);
  const std::size_t frameValues = static_cast<std::size_t>(kPlaneCount) * binCount_;
  const int channels = right_ != nullptr ? 2 : 1;
  for (std::int64_t subFirst = first; subFirst < end; subFirst += lanes * level.frameStride) {
    // The rows every window of the sub-block reads: lane-0 starts are
    // smallest in its first frame and largest in frame m_j - 1.
    std::int64_t rowBase = 0;
    std::int64_t rowEnd = 0;
    for (std::size_t at = level.firstBin; at < level.endBin; ++at) {
      const BinPlan& bin = bins_[order_[at]];
      const std::int64_t half = bin.window.length / 2;
      for (std::int32_t m = 0; m < bin.view.count; ++m) {
        const std::int64_t low = Centre(bin, m, subFirst) - half;
        const std::int64_t high =
            Centre(bin, m, subFirst + level.frameStride - 1) - half + bin.window.length;
        if (at == level.firstBin && m == 0) rowBase = low, rowEnd = high;
        if (low < rowBase) rowBase = low;
        if (high > rowEnd) rowEnd = high;
      }
    }
    const bool fits = rowEnd - rowBase <= static_cast<std::int64_t>(level.rowCapacity);
    if (fits) {
      for (int ch = 0; ch < channels; ++ch) {
        const std::int32_t* x = (ch == 0 ? *left_ : *right_)[static_cast<std::size_t>(j)];
        double* rows = rows_[ch].data();
        const std::int64_t count = rowEnd - rowBase;
        // Lane l's rows hold samples rowBase + l*D_j + r, zero outside the
        // level.
        for (std::int64_t l = 0; l < lanes; ++l) {
          const std::int64_t origin = rowBase + l * level.laneStride;
          const std::int64_t lo = origin < 0 ? (-origin < count ? -origin : count) : 0;
          const std::int64_t hi = n - origin < count ? (n - origin > lo ? n - origin : lo) : count;
          double* lane = rows + l;
          for (std::int64_t r = 0; r < lo; ++r) lane[r * lanes] = 0.0;
          for (std::int64_t r = lo; r < hi; ++r) {
            lane[r * lanes] = static_cast<double>(x[origin + r]);
          }
          for (std::int64_t r = hi; r < count; ++r) lane[r * lanes] = 0.0;
        }
      }
    }
    const std::int64_t span = lanes * level.frameStride;
    const std::int64_t subEnd = subFirst + span < end ? subFirst + span : end;
    const std::int64_t frames = subEnd - subFirst;
    const std::size_t stride = stageStride_;
    // Results sit in lane order: slot g*L + l holds frame subFirst + g +
    // l*m_j (L lanes per row), so a kernel call's lanes are stored side by
    // side. Slots of frames past the sub-block hold bounded values of
    // earlier windows or zeros, whose planes are never copied out.
    auto slot = [&level, lanes](std::int64_t offset) {
      return offset % level.frameStride * lanes + offset / level.frameStride;
    };
    for (std::size_t at = level.firstBin; at < level.endBin; ++at) {
      BinPlan& bin = bins_[order_[at]];
      if (fits) {
        AnalyzeLaneBin(bin, level, subFirst, subEnd, rowBase);
      } else {
        for (std::int64_t k = subFirst; k < subEnd; ++k) {
          double l[kPairValuesPerBin];
          double r[kPairValuesPerBin];
          AnalyzeBinFrame(bin.view, offsets_, FrameAnchor(k, *params_) + params_->sampleOffset, l,
                          channels == 2 ? r : nullptr, *params_, sine_, window_);
          for (std::int32_t m = 0; m < bin.view.count; ++m) StorePair(m, slot(k - subFirst), l, r);
        }
      }
      PlaneTask planes;
      planes.pairs[0] = pairs_[0].data();
      planes.pairs[1] = channels == 2 ? pairs_[1].data() : nullptr;
      planes.stride = static_cast<std::int64_t>(pairStride_);
      planes.planeStride = static_cast<std::int64_t>(stageStride_);
      planes.count = span;
      planes.subWindows = bin.view.count;
      planes.flags = params_->flags;
      planes.stereo = channels == 2;
      planes.planes = stage_.data() + (at - level.firstBin) * kPlaneCount * stride;
      path_.planes(planes);
    }
    // Slot by slot, so that the staged planes are read in order, each
    // frame's planes written bin after bin.
    const std::int32_t flags = params_->flags;
    const bool stereo = channels == 2;
    for (std::int64_t from = 0; from < span; ++from) {
      const std::int64_t k = from / lanes + from % lanes * level.frameStride;
      if (k >= frames) continue;
      std::uint16_t* frame = spectrum + frameValues * static_cast<std::size_t>(subFirst + k);
      for (int q = 0; q < kPlaneCount; ++q) {
        if (stereo && (flags & kPlaneFlags[q]) == 0) continue;
        std::uint16_t* out = frame + static_cast<std::size_t>(q) * binCount_;
        const std::uint16_t* in = stage_.data() + static_cast<std::size_t>(q) * stride +
                                  static_cast<std::size_t>(from);
        for (std::size_t at = level.firstBin; at < level.endBin; ++at) {
          out[order_[at]] = in[(at - level.firstBin) * kPlaneCount * stride];
        }
      }
    }
  }
}

void BandLanes::StorePair(std::int32_t m, std::int64_t slot, const double* l,
                          const double* r) noexcept {
  const std::size_t stride = pairStride_;
  const std::size_t u = 2 * static_cast<std::size_t>(m) * stride + static_cast<std::size_t>(slot);
  pairs_[0][u] = l[2 * m];
  pairs_[0][u + stride] = l[2 * m + 1];
  if (right_ != nullptr) {
    pairs_[1][u] = r[2 * m];
    pairs_[1][u + stride] = r[2 * m + 1];
  }
}

void BandLanes::AnalyzeLaneBin(BinPlan& bin, const LevelPlan& level, std::int64_t subFirst,
                               std::int64_t end, std::int64_t rowBase) noexcept {
  const std::int64_t rowLanes = level.rowLanes;
  const std::int64_t registerLanes = path_.registerLanes;
  const std::int64_t perRow = rowLanes / registerLanes;  // registers per lane group
  const std::int64_t perCall = groups_ / perRow;          // lane groups per call
  const std::int64_t full = bin.window.length;
  const std::int64_t n = bin.view.level.length;
  const bool stereo = right_ != nullptr;
  const std::size_t stride = pairStride_;
  double C[kMaxLaneChannels][kMaxLanes];
  double S[kMaxLaneChannels][kMaxLanes];
  LaneTask task;
  task.rowStride = rowLanes;
  task.weights = weights_.data() + bin.weightsAt;
  task.length = full;
  task.flatBegin = bin.window.flatBegin;
  task.flatEnd = bin.window.flatEnd;
  task.scale = bin.window.scale;
  for (int ch = 0; ch < kMaxLaneChannels; ++ch) task.C[ch] = C[ch], task.S[ch] = S[ch];
  for (std::int32_t m = 0; m < bin.view.count; ++m) {
    const std::size_t u = 2 * static_cast<std::size_t>(m) * stride;
    for (std::int64_t g0 = 0; g0 < level.frameStride && subFirst + g0 < end; g0 += perCall) {
      // Lane group p is frames subFirst + g0 + p + l*m_j; a group past the
      // sub-block repeats group 0, and its results are not read.
      std::int64_t starts[kMaxLaneGroups];
      for (std::int64_t p = 0; p < perCall; ++p) {
        const std::int64_t g = g0 + p < level.frameStride ? g0 + p : g0;
        starts[p] = Centre(bin, m, subFirst + g) - full / 2;
        const auto row = static_cast<std::size_t>(starts[p] - rowBase) *
                         static_cast<std::size_t>(rowLanes);
        for (std::int64_t q = 0; q < perRow; ++q) {
          const std::size_t at = row + static_cast<std::size_t>(q * registerLanes);
          task.rows[0][p * perRow + q] = rows_[0].data() + at;
          if (stereo) task.rows[1][p * perRow + q] = rows_[1].data() + at;
        }
      }
      (stereo ? path_.stereo : path_.mono)(task);
      for (std::int64_t p = 0; p < perCall && g0 + p < level.frameStride; ++p) {
        const std::int64_t slotOf = (g0 + p) * rowLanes;
        for (std::int64_t lane = 0; lane < rowLanes; ++lane) {
          const std::int64_t k = subFirst + g0 + p + lane * level.frameStride;
          if (k >= end) break;
          // Frames m_j apart are D_j samples apart (see Prepare).
          const std::int64_t laneStart = starts[p] + lane * level.laneStride;
          if (laneStart < 0) {
            // Moved to start at 0 with its full length (at most the
            // level's): the same window for every such frame, correlated
            // once.
            const std::uint32_t done = 1u << m;
            if ((bin.headDone & done) == 0) {
              CorrelateSubWindow(bin.view, Centre(bin, m, k), m, bin.head[0],
                                 stereo ? bin.head[1] : nullptr, *params_, sine_, window_);
              bin.headDone |= done;
            }
            StorePair(m, slotOf + lane, bin.head[0], bin.head[1]);
            continue;
          }
          if (laneStart + full > n) {  // cut at the end: shortened as the scalar path does
            double l[kPairValuesPerBin];
            double r[kPairValuesPerBin];
            CorrelateSubWindow(bin.view, Centre(bin, m, k), m, l, stereo ? r : nullptr, *params_,
                               sine_, window_);
            StorePair(m, slotOf + lane, l, r);
            continue;
          }
          const std::size_t at = u + static_cast<std::size_t>(slotOf + lane);
          const auto result = static_cast<std::size_t>(p * rowLanes + lane);
          pairs_[0][at] = 2.0 * C[0][result];
          pairs_[0][at + stride] = 2.0 * S[0][result];
          if (stereo) {
            pairs_[1][at] = 2.0 * C[1][result];
            pairs_[1][at + stride] = 2.0 * S[1][result];
          }
        }
      }
    }
  }
}

}  // namespace korimbal::analysis
