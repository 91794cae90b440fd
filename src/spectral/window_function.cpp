/*
 * Fades a PCM frame in place by multiplying each sample with a weight that depends on its position
 * in the frame. WndFunc rejects unusable arguments, picks the sample format and hands over to one
 * shared loop, which asks WindowWeight for a weight per sample frame. No state is kept between
 * calls, so windowing the same buffer twice applies the weights twice.
 */
#include "spectral/window_function.h"

#include <cmath>
#include <cstddef>

#include "core/saturate.h"

namespace korimbal::spectral {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Rises from 0 at t = 0 to 1 at t = 0.5 and falls back symmetrically.
double Hann(double t) noexcept { return 0.5 - 0.5 * std::cos(kTwoPi * t); }

// (x - 128) w + 128, truncated; never negative for weights in [0, 1].
std::uint8_t WeighUnsigned8(std::uint8_t x, double w) noexcept {
  // Silence is 128, so the scaling is done around it: x = 0 with w = 0.5 gives -64 + 128 = 64,
  // while 128 stays 128.
  return core::SaturateFromDouble<std::uint8_t>((static_cast<double>(x) - 128.0) * w + 128.0);
}

std::int16_t WeighSigned16(std::int16_t x, double w) noexcept {
  return core::SaturateFromDouble<std::int16_t>(static_cast<double>(x) * w);
}

template <typename Sample, Sample (*Weigh)(Sample, double)>
void ApplyWindow(Sample* samples, std::int32_t n, std::size_t samplesPerFrame,
                 std::int32_t type) noexcept {
  // The position advances by a running sum of 1/n, as the weights are
  // defined, not by i/n.
  const double step = 1.0 / static_cast<double>(n);
  // The end point t = 1 is left out: n = 4 visits 0, 0.25, 0.5 and 0.75, where Hann gives about 0,
  // 0.5, 1 and 0.5.
  double t = 0.0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    // One weight serves the whole sample frame, which keeps the balance between left and right.
    const double w = WindowWeight(type, t);
    for (std::size_t s = 0; s < samplesPerFrame; ++s) {
      Sample& x = samples[i * samplesPerFrame + s];
      x = Weigh(x, w);
    }
    t += step;
  }
}

}  // namespace

double WindowWeight(std::int32_t type, double t) noexcept {
  switch (type) {
    case WND_HANN:
      return Hann(t);
    case WND_HAMMING:
      return 0.54 - 0.46 * std::cos(kTwoPi * t);
    case WND_TRIANGLE:
      return 1.0 - 2.0 * std::fabs(t - 0.5);
    // Applied once before a transform and once after its inverse, the two roots multiply to a
    // plain Hann window.
    case WND_SQRT_HANN:
      return std::sqrt(Hann(t));
    default:
      return 1.0;
  }
}

int WndFunc(void* samples, std::int32_t n, std::int32_t bits, std::int32_t channels,
            std::int32_t type) noexcept {
  // Leaving here for n <= 0 also keeps ApplyWindow from dividing by zero.
  if (n <= 0 || type < WND_HANN || type > WND_SQRT_HANN) return 0;
  const std::size_t samplesPerFrame = channels == 1 ? 1 : 2;
  if (bits == 8) {
    ApplyWindow<std::uint8_t, WeighUnsigned8>(static_cast<std::uint8_t*>(samples), n,
                                              samplesPerFrame, type);
  } else {
    ApplyWindow<std::int16_t, WeighSigned16>(static_cast<std::int16_t*>(samples), n,
                                             samplesPerFrame, type);
  }
  return 0;
}

}  // namespace korimbal::spectral
