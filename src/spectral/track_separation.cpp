#include "spectral/track_separation.h"

#include <cmath>
#include <cstddef>

#include "core/saturate.h"
#include "spectral/fft_wave.h"

namespace korimbal::spectral {
namespace {

using std::size_t;

// Band half-widths around harmonic 0 (the bins nearest 0 Hz) and the floor
// of every other band, in fundamentals.
constexpr double kNarrowestInner = 0.03;
constexpr double kNarrowestOuter = 0.06;
// Above the floor the half-widths are these, in Hz, divided by the harmonic
// number.
constexpr double kInnerHz = 7.5;
constexpr double kOuterHz = 15.0;

void AddComb(double* weightRow, double* coverage, size_t bins, double f0, double b0) noexcept {
  for (size_t k = 0; k < bins; ++k) {
    const double r = static_cast<double>(k) / b0;
    if (r > kHighestHarmonic) break;
    const double w = HarmonicBandWeight(r, f0);
    weightRow[k] += w;
    coverage[k] += w;
  }
}

}  // namespace

double PitchFrequency(std::int32_t pitch) noexcept {
  const double octaves = static_cast<double>(100 * pitch - 6900) / 1200.0;
  return 440.0 * std::pow(2.0, octaves);
}

double HarmonicBandWeight(double r, double f0) noexcept {
  // The nearest harmonic number; r stays far inside the int range for every
  // sample rate and size an int can give.
  const std::int32_t n = core::SaturateFromDouble<std::int32_t>(r + 0.5);
  double inner = kNarrowestInner;
  double outer = kNarrowestOuter;
  if (n > 0) {
    const double nf0 = static_cast<double>(n) * f0;
    inner = kInnerHz / nf0;
    if (inner < kNarrowestInner) inner = kNarrowestInner;
    outer = kOuterHz / nf0;
    if (outer < kNarrowestOuter) outer = kNarrowestOuter;
  }
  const double d = std::fabs(r - static_cast<double>(n));
  if (d < inner) return 1.0;
  if (d < outer) return 1.0 - (d - inner) / (outer - inner);
  return 0.0;
}

int SetSsWeight(const std::uint16_t* grid, double* weights, double* coverage, std::int32_t step,
                std::int32_t sampleRate, std::int32_t n) noexcept {
  if (n <= 0 || step < 0) return -1;
  const size_t bins = static_cast<size_t>(BinCount(n));
  for (size_t i = 0; i < static_cast<size_t>(kTrackCount) * bins; ++i) weights[i] = 0.0;
  for (size_t k = 0; k < bins; ++k) coverage[k] = 0.0;

  const std::uint16_t* cells = grid + static_cast<size_t>(step) * kGridPitches;
  const double binWidth = static_cast<double>(sampleRate) / static_cast<double>(n);
  for (std::int32_t p = 0; p < kGridPitches; ++p) {
    const unsigned mask = cells[p];
    if (mask == 0) continue;
    const double f0 = PitchFrequency(p);
    const double b0 = f0 / binWidth;
    for (std::int32_t t = 0; t < kTrackCount; ++t) {
      if ((mask >> t & 1u) == 0) continue;
      AddComb(weights + static_cast<size_t>(t) * bins, coverage, bins, f0, b0);
    }
  }

  // Where the tracks' weights add up to more than 1 they share the bin in
  // proportion; the coverage keeps the raw sums.
  for (size_t k = 0; k < bins; ++k) {
    if (coverage[k] <= 1.0) continue;
    for (size_t t = 0; t < static_cast<size_t>(kTrackCount); ++t) {
      weights[t * bins + k] = weights[t * bins + k] / coverage[k];
    }
  }
  return 0;
}

int SpcFilter(double* spectrum, const double* weights, std::int32_t n, std::int32_t rows,
              std::int32_t track) noexcept {
  if (track < 0 || track >= kTrackCount) return -1;
  const std::int32_t bins = BinCount(n);
  if (rows <= 0 || bins <= 0) return 0;
  const size_t h = static_cast<size_t>(bins);
  const double* weightRow = weights + static_cast<size_t>(track) * h;
  for (size_t i = 0; i < static_cast<size_t>(rows); ++i) {
    double* row = spectrum + i * h;
    for (size_t k = 0; k < h; ++k) row[k] = row[k] * weightRow[k];
  }
  return 0;
}

}  // namespace korimbal::spectral
