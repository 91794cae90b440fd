#include "analysis/correlators.h"

#include <cstddef>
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

// The cosine and sine sums of K channels over one window. The channels share
// the window's place, weights and phase; each keeps its own two sums, added
// in sample order exactly as a channel alone would add them, so correlating
// both channels of a stereo bin in one pass gives the results of two passes
// while the two independent sums of each channel overlap in time.
template <std::size_t K>
struct Sums {
  const std::int32_t* x[K];
  double c[K] = {};
  double s[K] = {};

  // Sums over the K channels from sample `start` of each on.
  Sums(const std::int32_t* const* channels, std::int64_t start) noexcept {
    for (std::size_t ch = 0; ch < K; ++ch) x[ch] = channels[ch] + start;
  }

  // Adds weight * sample * cosine and weight * sample * sine of sample i.
  void Add(std::int64_t i, double weight, std::uint32_t phase, const double* sineTable) noexcept {
    const std::uint32_t p = (phase >> kTableShift) & kPhaseMask;
    for (std::size_t ch = 0; ch < K; ++ch) {
      const double wx = weight * static_cast<double>(x[ch][i]);
      c[ch] += wx * sineTable[p + kCosineOffset];
      s[ch] += wx * sineTable[p];
    }
  }
  // The same with weight exactly 1.
  void AddUnweighted(std::int64_t i, std::uint32_t phase, const double* sineTable) noexcept {
    const std::uint32_t p = (phase >> kTableShift) & kPhaseMask;
    for (std::size_t ch = 0; ch < K; ++ch) {
      const auto xv = static_cast<double>(x[ch][i]);
      c[ch] += xv * sineTable[p + kCosineOffset];
      s[ch] += xv * sineTable[p];
    }
  }
  void Store(double scale, double* C, double* S) const noexcept {
    for (std::size_t ch = 0; ch < K; ++ch) {
      C[ch] = c[ch] * scale;
      S[ch] = s[ch] * scale;
    }
  }
};

// The trapezoid's ramp: q = trunc(d/4 + 0.5) samples, step g.
struct Ramp {
  std::int64_t q;
  double g;
};
Ramp TrapezoidRamp(std::int64_t d) noexcept {
  const auto q = static_cast<std::int64_t>(0.25 * static_cast<double>(d) + 0.5);
  // A window of one sample has no ramp (q = 0): g is then never used.
  return {q, q > 0 ? 1.0 / static_cast<double>(q) : 0.0};
}

template <std::size_t K>
void Trapezoid(const std::int32_t* const* x, std::int32_t n, std::int64_t centre, double* C,
               double* S, double rate, double frequency, const double* sineTable) noexcept {
  for (std::size_t ch = 0; ch < K; ++ch) C[ch] = S[ch] = 0.0;
  const Span span = PlaceWindow(centre, WindowLength(0, rate, frequency), n);
  if (span.length <= 0) return;
  const std::int64_t d = span.length;
  const std::uint32_t inc = PhaseIncrement(frequency, rate);
  const auto [q, g] = TrapezoidRamp(d);

  Sums<K> sums(x, span.start);
  double w = 0.0;
  std::uint32_t phase = 0;
  std::int64_t i = 0;
  for (; i < q; ++i, phase += inc) {  // rising ramp: g, 2g, ...
    w += g;
    sums.Add(i, w, phase, sineTable);
  }
  for (; i < d - q; ++i, phase += inc) {  // flat part: weight exactly 1
    sums.AddUnweighted(i, phase, sineTable);
  }
  for (; i < d; ++i, phase += inc) {  // falling ramp, from the value the rising one reached
    w -= g;
    sums.Add(i, w, phase, sineTable);
  }
  sums.Store(kHalfPi / (0.75 * static_cast<double>(d)), C, S);
}

template <std::size_t K>
void Hamming(const std::int32_t* const* x, std::int32_t n, std::int64_t centre,
             const double* windowTable, double* C, double* S, double rate, double frequency,
             const double* sineTable) noexcept {
  for (std::size_t ch = 0; ch < K; ++ch) C[ch] = S[ch] = 0.0;
  const Span span = PlaceWindow(centre, WindowLength(1, rate, frequency), n);
  // Tested before the window step 2^26/c is formed: an empty window has c <= 0.
  if (span.length <= 0) return;
  const std::int64_t count = span.length;
  const std::uint32_t inc = PhaseIncrement(frequency, rate);
  // (count - 1) * step < 2^26, so the window index stays below 1024.
  const auto step = static_cast<std::uint32_t>(kWindowSteps / count);

  Sums<K> sums(x, span.start);
  std::uint32_t phase = 0;
  std::uint32_t position = 0;
  for (std::int64_t i = 0; i < count; ++i, phase += inc, position += step) {
    sums.Add(i, windowTable[position >> kTableShift], phase, sineTable);
  }
  sums.Store(kHalfPi / static_cast<double>(count), C, S);
}

}  // namespace

std::int64_t WindowLength(std::int32_t windowShape, double rate, double frequency) noexcept {
  const double cycles = windowShape == 1 ? 30.0 : 23.76;
  return core::SaturateFromDouble<std::int32_t>(cycles * rate / frequency + 0.5);
}

WindowPlan PlanWindow(std::int32_t windowShape, std::int64_t length, double rate, double frequency,
                      const double* sineTable, const double* windowTable,
                      double* weights) noexcept {
  const std::uint32_t inc = PhaseIncrement(frequency, rate);
  std::uint32_t phase = 0;
  auto put = [&](std::int64_t i, double weight) {
    const std::uint32_t p = (phase >> kTableShift) & kPhaseMask;
    weights[3 * i] = weight;
    weights[3 * i + 1] = sineTable[p + kCosineOffset];
    weights[3 * i + 2] = sineTable[p];
    phase += inc;
  };
  WindowPlan plan{length, 0, 0, 0.0};
  if (windowShape == 1) {
    const auto step = static_cast<std::uint32_t>(kWindowSteps / length);
    std::uint32_t position = 0;
    for (std::int64_t i = 0; i < length; ++i, position += step) {
      put(i, windowTable[position >> kTableShift]);
    }
    plan.scale = kHalfPi / static_cast<double>(length);
    return plan;
  }
  // The three loops of Trapezoid, recording instead of adding.
  const auto [q, g] = TrapezoidRamp(length);
  double w = 0.0;
  std::int64_t i = 0;
  for (; i < q; ++i) put(i, w += g);
  plan.flatBegin = i;
  for (; i < length - q; ++i) put(i, 1.0);
  plan.flatEnd = i;
  for (; i < length; ++i) put(i, w -= g);
  plan.scale = kHalfPi / (0.75 * static_cast<double>(length));
  return plan;
}

std::uint32_t PhaseIncrement(double frequency, double rate) noexcept {
  const auto wide =
      core::SaturateFromDouble<std::int64_t>(frequency * kPhaseStepsPerCycle / rate + 0.5);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide));
}

int CorrelateTrapezoid(const std::int32_t* x, std::int32_t n, std::int64_t centre, double& C,
                       double& S, double rate, double frequency, const double* sineTable) noexcept {
  Trapezoid<1>(&x, n, centre, &C, &S, rate, frequency, sineTable);
  return 0;
}

int CorrelateHamming(const std::int32_t* x, std::int32_t n, std::int64_t centre,
                     const double* windowTable, double& C, double& S, double rate, double frequency,
                     const double* sineTable) noexcept {
  Hamming<1>(&x, n, centre, windowTable, &C, &S, rate, frequency, sineTable);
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

int CorrelatePair(std::int32_t windowShape, const std::int32_t* left, const std::int32_t* right,
                  std::int32_t n, std::int64_t centre, double C[2], double S[2], double rate,
                  double frequency, const double* sineTable, const double* windowTable) noexcept {
  const std::int32_t* const x[2] = {left, right};
  if (windowShape == 1) {
    Hamming<2>(x, n, centre, windowTable, C, S, rate, frequency, sineTable);
  } else {
    Trapezoid<2>(x, n, centre, C, S, rate, frequency, sineTable);
  }
  return 0;
}

}  // namespace korimbal::analysis
