#include "analysis/correlators.h"

#include <numbers>

#include "core/saturate.h"

namespace korimbal::analysis {
namespace {

constexpr double kHalfPi = std::numbers::pi / 2.0;
constexpr double kPhaseStepsPerCycle = 67108864.0;  // 2^26
constexpr std::int64_t kWindowSteps = std::int64_t{1} << 26;
constexpr int kTableShift = 16;
constexpr std::uint32_t kPhaseMask = 1023;
constexpr std::uint32_t kCosineOffset = 256;

// The samples a window covers: `length` samples centred on `centre`, moved
// right to start at 0 and cut at the end of the level.
struct Span {
  std::int64_t start;
  std::int64_t length;  // 0 or less: the window holds no sample
};

Span PlaceWindow(std::int64_t centre, std::int64_t length, std::int32_t n) noexcept {
  std::int64_t start = centre - length / 2;
  if (start < 0) start = 0;
  if (start + length > n) length = n - start;
  return {start, length};
}

}  // namespace

std::uint32_t PhaseIncrement(double frequency, double rate) noexcept {
  const auto wide =
      core::SaturateFromDouble<std::int64_t>(frequency * kPhaseStepsPerCycle / rate + 0.5);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide));
}

int CorrelateTrapezoid(const std::int32_t* x, std::int32_t n, std::int64_t centre, double& C,
                       double& S, double rate, double frequency, const double* sineTable) noexcept {
  C = 0.0;
  S = 0.0;
  const std::int64_t full = core::SaturateFromDouble<std::int32_t>(23.76 * rate / frequency + 0.5);
  const Span span = PlaceWindow(centre, full, n);
  if (span.length <= 0) return 0;
  const std::int64_t d = span.length;
  const std::uint32_t inc = PhaseIncrement(frequency, rate);
  const auto q = static_cast<std::int64_t>(0.25 * static_cast<double>(d) + 0.5);
  // A window of one sample has no ramp (q = 0): g is then never used.
  const double g = q > 0 ? 1.0 / static_cast<double>(q) : 0.0;

  const std::int32_t* samples = x + span.start;
  double c = 0.0;
  double s = 0.0;
  double w = 0.0;
  std::uint32_t phase = 0;
  std::int64_t i = 0;
  for (; i < q; ++i) {  // rising ramp: g, 2g, ...
    w += g;
    const std::uint32_t p = (phase >> kTableShift) & kPhaseMask;
    const double wx = w * static_cast<double>(samples[i]);
    c += wx * sineTable[p + kCosineOffset];
    s += wx * sineTable[p];
    phase += inc;
  }
  for (; i < d - q; ++i) {  // flat part: weight exactly 1
    const std::uint32_t p = (phase >> kTableShift) & kPhaseMask;
    const auto xv = static_cast<double>(samples[i]);
    c += xv * sineTable[p + kCosineOffset];
    s += xv * sineTable[p];
    phase += inc;
  }
  for (; i < d; ++i) {  // falling ramp, from the value the rising one reached
    w -= g;
    const std::uint32_t p = (phase >> kTableShift) & kPhaseMask;
    const double wx = w * static_cast<double>(samples[i]);
    c += wx * sineTable[p + kCosineOffset];
    s += wx * sineTable[p];
    phase += inc;
  }
  const double scale = kHalfPi / (0.75 * static_cast<double>(d));
  C = c * scale;
  S = s * scale;
  return 0;
}

int CorrelateHamming(const std::int32_t* x, std::int32_t n, std::int64_t centre,
                     const double* windowTable, double& C, double& S, double rate, double frequency,
                     const double* sineTable) noexcept {
  C = 0.0;
  S = 0.0;
  const std::int64_t full = core::SaturateFromDouble<std::int32_t>(30.0 * rate / frequency + 0.5);
  const Span span = PlaceWindow(centre, full, n);
  // Tested before the window step 2^26/c is formed: an empty window has c <= 0.
  if (span.length <= 0) return 0;
  const std::int64_t count = span.length;
  const std::uint32_t inc = PhaseIncrement(frequency, rate);
  // (count - 1) * step < 2^26, so the window index stays below 1024.
  const auto step = static_cast<std::uint32_t>(kWindowSteps / count);

  const std::int32_t* samples = x + span.start;
  double c = 0.0;
  double s = 0.0;
  std::uint32_t phase = 0;
  std::uint32_t position = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    const std::uint32_t p = (phase >> kTableShift) & kPhaseMask;
    const double wx = windowTable[position >> kTableShift] * static_cast<double>(samples[i]);
    c += wx * sineTable[p + kCosineOffset];
    s += wx * sineTable[p];
    phase += inc;
    position += step;
  }
  const double scale = kHalfPi / static_cast<double>(count);
  C = c * scale;
  S = s * scale;
  return 0;
}

int Correlate(std::int32_t windowShape, const std::int32_t* x, std::int32_t n, std::int64_t centre,
              double& C, double& S, double rate, double frequency, const double* sineTable,
              const double* windowTable) noexcept {
  if (windowShape == 1) {
    return CorrelateHamming(x, n, centre, windowTable, C, S, rate, frequency, sineTable);
  }
  return CorrelateTrapezoid(x, n, centre, C, S, rate, frequency, sineTable);
}

}  // namespace korimbal::analysis
