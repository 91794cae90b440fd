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

// The value at `fraction` of the sorted values (nearest rank).
double Percentile(std::vector<std::uint64_t> values, double fraction) {
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return static_cast<double>(*at);
}

}  // namespace

bool NoiseMeasure::SteadyNoise() const { return spread < kSteadySpread && tonalFrames < kLeastTonalFrames; }

NoiseMeasure MeasureNoise(const Spectrum& spectrum) {
  NoiseMeasure m;
  const std::size_t bins = static_cast<std::size_t>(spectrum.params.semitoneCount) *
                           static_cast<std::size_t>(spectrum.params.binsPerSemitone);
  const std::size_t frames = bins > 0 ? spectrum.plane.size() / bins : 0;
  if (frames == 0) return m;
  std::vector<std::uint64_t> sums(frames);
  for (std::size_t t = 0; t < frames; ++t) {
    const std::uint16_t* frame = spectrum.plane.data() + t * bins;
    std::uint64_t sum = 0;
    for (std::size_t b = 0; b < bins; ++b) sum += frame[b];
    sums[t] = sum;
  }
  const double floor = Percentile(sums, 0.95) / 100;
  std::vector<std::size_t> sounding;
  std::vector<std::uint64_t> levels;
  for (std::size_t t = 0; t < frames; ++t) {
    if (static_cast<double>(sums[t]) >= floor && sums[t] > 0) {
      sounding.push_back(t);
      levels.push_back(sums[t]);
    }
  }
  if (sounding.empty()) return m;
  const double median = Percentile(levels, 0.5);
  m.spread = (Percentile(levels, 0.9) - Percentile(levels, 0.1)) / median;
  if (m.spread >= kSteadySpread) return m;

  // A steady plane: how many of its frames hold a pitch.
  const std::size_t step = (sounding.size() + kMostFramesRead - 1) / kMostFramesRead;
  std::size_t read = 0, tonal = 0;
  std::vector<std::uint16_t> around(2 * kHalfNeighbourhood + 1);
  for (std::size_t i = 0; i < sounding.size(); i += step) {
    const std::uint16_t* frame = spectrum.plane.data() + sounding[i] * bins;
    ++read;
    for (std::size_t b = 0; b < bins; ++b) {
      // the levels around b, the edge levels repeated beyond the ends
      for (int d = -kHalfNeighbourhood; d <= kHalfNeighbourhood; ++d) {
        const std::ptrdiff_t at = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(b) + d, 0,
                                                             static_cast<std::ptrdiff_t>(bins) - 1);
        around[static_cast<std::size_t>(d + kHalfNeighbourhood)] = frame[at];
      }
      std::nth_element(around.begin(), around.begin() + kHalfNeighbourhood, around.end());
      if (frame[b] >= kPitchProminence * (around[kHalfNeighbourhood] + 1.0)) {
        ++tonal;
        break;
      }
    }
  }
  m.tonalFrames = static_cast<double>(tonal) / static_cast<double>(read);
  return m;
}

}  // namespace korimbal::transcription
