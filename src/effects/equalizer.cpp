#include "effects/equalizer.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/saturate.h"

namespace korimbal::effects {
namespace {

constexpr double kPi = 3.14159265358979;

bool AllFinite(const EqBand& band) noexcept {
  return std::isfinite(band.b0) && std::isfinite(band.b1) && std::isfinite(band.b2) &&
         std::isfinite(band.a0) && std::isfinite(band.a1) && std::isfinite(band.a2);
}

// A peaking section with the gain A at f and unit gain at 0 Hz and at half
// the sample rate; boost and cut are mirror images of each other.
void SetBand(EqBand& band, double sampleRate, double q, double frequency, double gainDb) noexcept {
  double g = gainDb;
  if (frequency >= sampleRate / 2.0) g = 0.0;
  const double a = std::pow(10.0, g / 20.0);
  const double w0 = 2.0 * kPi * frequency / sampleRate;
  const double k = 2.0 * std::sin(w0) / q;
  const double c = -2.0 * std::cos(w0);
  if (a > 1.0) {
    band.b0 = 1.0 + k * a;
    band.b1 = c;
    band.b2 = 1.0 - k * a;
    band.a0 = 1.0 + k;
    band.a1 = c;
    band.a2 = 1.0 - k;
  } else {
    band.b0 = 1.0 + k;
    band.b1 = c;
    band.b2 = 1.0 - k;
    band.a0 = 1.0 + k / a;
    band.a1 = c;
    band.a2 = 1.0 - k / a;
  }
  // A section that cannot be computed (q = 0, a sample rate of 0, a gain of
  // minus infinity, NaN settings) is switched off like one above the range.
  band.gainDb = AllFinite(band) ? g : 0.0;
  for (auto& channel : band.history) {
    for (double& slot : channel) slot = 0.0;
  }
}

template <typename Sample>
double LoadSample(const unsigned char* pcm, std::int64_t index) noexcept {
  Sample s;
  std::memcpy(&s, pcm + static_cast<std::size_t>(index) * sizeof(Sample), sizeof s);
  return static_cast<double>(s);
}

void Load(const unsigned char* pcm, bool eight, std::int32_t channels, std::int32_t t,
          double* values, std::int64_t n) noexcept {
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t index = i * channels + t;
    values[i] =
        eight ? LoadSample<std::uint8_t>(pcm, index) - 128.0 : LoadSample<std::int16_t>(pcm, index);
  }
}

// Truncation toward zero and the limit to the sample range, both on the
// double, so values beyond any integer (and NaN, which gives 0) are safe.
void Store(unsigned char* pcm, bool eight, std::int32_t channels, std::int32_t t,
           const double* values, std::int64_t n) noexcept {
  for (std::int64_t i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(i * channels + t);
    if (eight) {
      pcm[at] = static_cast<unsigned char>(core::SaturateFromDouble<std::int8_t>(values[i]) + 128);
    } else {
      const std::int16_t s = core::SaturateFromDouble<std::int16_t>(values[i]);
      std::memcpy(pcm + at * sizeof s, &s, sizeof s);
    }
  }
}

}  // namespace

int SetEqPrm(const EqSettings* settings, EqBand* bands) noexcept {
  for (int j = 0; j < kEqBandCount; ++j) {
    SetBand(bands[j], settings->sampleRate, settings->q, settings->frequency[j],
            settings->gainDb[j]);
  }
  return 0;
}

void RunSection(const EqBand& band, double* history, double* values, std::int64_t n) noexcept {
  const double inverseA0 = 1.0 / band.a0;
  double x1 = history[kPreviousInput];
  double x2 = history[kInputBefore];
  double y1 = history[kPreviousOutput];
  double y2 = history[kOutputBefore];
  for (std::int64_t i = 0; i < n; ++i) {
    const double x0 = values[i];
    const double y0 =
        (band.b0 * x0 + band.b1 * x1 + band.b2 * x2 - band.a1 * y1 - band.a2 * y2) * inverseA0;
    values[i] = y0;
    x2 = x1;
    x1 = x0;
    y2 = y1;
    y1 = y0;
  }
  history[kPreviousInput] = x1;
  history[kInputBefore] = x2;
  history[kPreviousOutput] = y1;
  history[kOutputBefore] = y2;
}

int Equalize(EqBand* bands, void* samples, double* scratch, std::int32_t length, std::int32_t bits,
             std::int32_t channels, double gain) noexcept {
  if (channels < 1 || channels > 2 || bits < 8) return -1;
  const std::int64_t n = (length / channels) / (bits / 8);
  auto* pcm = static_cast<unsigned char*>(samples);
  const bool eight = bits == 8;
  for (std::int32_t t = 0; t < channels; ++t) {
    Load(pcm, eight, channels, t, scratch, n);
    for (int j = 0; j < kEqBandCount; ++j) {
      if (bands[j].gainDb == 0.0) continue;
      RunSection(bands[j], bands[j].history[t], scratch, n);
    }
    if (gain != 1.0) {
      for (std::int64_t i = 0; i < n; ++i) scratch[i] *= gain;
    }
    Store(pcm, eight, channels, t, scratch, n);
  }
  return 0;
}

}  // namespace korimbal::effects
