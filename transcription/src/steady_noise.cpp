#include "steady_noise.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korimbal::transcription {
namespace {

// Spreads below this are steady; tonal shares below that are noise.
constexpr double kSteadySpread = 0.6;
constexpr double kLeastTonalFrames = 0.3;
// A level this many times the median around it is a pitch.
constexpr double kPitchProminence = 6;
constexpr int kHalfNeighbourhood = 9;  // bins either side: 3 semitones
// The tonal share is read from at most this many frames, evenly spaced.
constexpr std::size_t kMostFramesRead = 20000;

// The value at `fraction` of the values sorted (nearest rank), found in
// place: the values are reordered.
double Percentile(std::vector<std::uint32_t>& values, double fraction) {
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return static_cast<double>(*at);
}

}  // namespace

bool NoiseMeasure::SteadyNoise() const { return spread < kSteadySpread && tonalFrames < kLeastTonalFrames; }

std::uint32_t LevelSum(const std::uint16_t* frame, std::size_t bins) {
  std::uint32_t sum = 0;
  for (std::size_t b = 0; b < bins; ++b) sum += frame[b];
  return sum;
}

bool HoldsPitch(const std::uint16_t* frame, std::size_t bins) {
  // A level x holds a pitch where the median m of the levels around it
  // (the edge levels repeated beyond the ends) has x >= 6 (m + 1): where at
  // least ten of the 19 levels v have x >= 6 (v + 1), the median being the
  // tenth smallest.
  const auto last = static_cast<std::ptrdiff_t>(bins) - 1;
  for (std::size_t b = 0; b < bins; ++b) {
    const double x = frame[b];
    if (x < kPitchProminence) continue;  // no v has 6 (v + 1) <= x
    int below = 0;
    for (int d = -kHalfNeighbourhood; d <= kHalfNeighbourhood; ++d) {
      const std::ptrdiff_t at = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(b) + d, 0, last);
      if (x >= kPitchProminence * (frame[at] + 1.0)) ++below;
    }
    if (below > kHalfNeighbourhood) return true;
  }
  return false;
}

NoiseMeasure MeasureNoise(const std::vector<std::uint32_t>& sums, const std::function<bool(std::size_t)>& holdsPitch) {
  NoiseMeasure m;
  const std::size_t frames = sums.size();
  if (frames == 0) return m;
  std::vector<std::uint32_t> levels = sums;
  const double floor = Percentile(levels, 0.95) / 100;
  const auto sounding = [&](std::size_t t) { return static_cast<double>(sums[t]) >= floor && sums[t] > 0; };
  levels.clear();
  for (std::size_t t = 0; t < frames; ++t) {
    if (sounding(t)) levels.push_back(sums[t]);
  }
  if (levels.empty()) return m;
  const std::size_t count = levels.size();
  const double median = Percentile(levels, 0.5);
  m.spread = (Percentile(levels, 0.9) - Percentile(levels, 0.1)) / median;
  if (m.spread >= kSteadySpread) return m;

  // A steady plane: how many of its frames hold a pitch, of every step-th
  // sounding frame.
  const std::size_t step = (count + kMostFramesRead - 1) / kMostFramesRead;
  std::size_t read = 0, tonal = 0, seen = 0;
  for (std::size_t t = 0; t < frames; ++t) {
    if (!sounding(t) || seen++ % step != 0) continue;
    ++read;
    if (holdsPitch(t)) ++tonal;
  }
  m.tonalFrames = static_cast<double>(tonal) / static_cast<double>(read);
  return m;
}

NoiseMeasure MeasureNoise(const Spectrum& spectrum) {
  const std::size_t bins = static_cast<std::size_t>(spectrum.params.semitoneCount) *
                           static_cast<std::size_t>(spectrum.params.binsPerSemitone);
  const std::size_t frames = bins > 0 ? spectrum.plane.size() / bins : 0;
  std::vector<std::uint32_t> sums(frames);
  for (std::size_t t = 0; t < frames; ++t) sums[t] = LevelSum(spectrum.plane.data() + t * bins, bins);
  return MeasureNoise(sums, [&](std::size_t t) { return HoldsPitch(spectrum.plane.data() + t * bins, bins); });
}

NoiseStage::NoiseStage(const AnalysisParams& params, int threads)
    : sums_(static_cast<std::size_t>(std::max(0, params.frameCount))),
      pitched_(sums_.size()),
      threads_(std::max(1, threads)) {}

void NoiseStage::Plan(const PlaneWindow& window, std::vector<std::function<void()>>& jobs) {
  const std::int32_t span = window.end - done_;
  if (span <= 0) return;
  // In pieces of at least 1024 frames.
  const std::int32_t pieces = std::clamp(span / 1024, 1, threads_);
  for (std::int32_t k = 0; k < pieces; ++k) {
    const std::int32_t first = done_ + static_cast<std::int32_t>(std::int64_t{span} * k / pieces);
    const std::int32_t end = done_ + static_cast<std::int32_t>(std::int64_t{span} * (k + 1) / pieces);
    jobs.push_back([this, &window, first, end] {
      const auto bins = static_cast<std::size_t>(window.bins);
      for (std::int32_t f = first; f < end; ++f) {
        const auto t = static_cast<std::size_t>(f);
        sums_[t] = LevelSum(window.Row(f), bins);
        pitched_[t] = HoldsPitch(window.Row(f), bins) ? 1 : 0;
      }
    });
  }
  done_ = window.end;
}

NoiseMeasure NoiseStage::Measure() const {
  return MeasureNoise(sums_, [this](std::size_t t) { return pitched_[t] != 0; });
}

}  // namespace korimbal::transcription
