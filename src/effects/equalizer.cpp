#include "effects/equalizer.h"

#include <cmath>

#include "core/saturate.h"
#include "effects/pcm_frames.h"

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

// One enabled section with its coefficients and the state of each channel.
template <int kChannels>
struct Section {
  double b0, b1, b2, a1, a2, inverseA0;
  double x1[kChannels], x2[kChannels], y1[kChannels], y2[kChannels];
};

// The enabled bands over n frames in place, then the gain and the store.
// Each frame passes all sections before the next one enters, both channels
// side by side, so the recurrences of different bands and channels overlap
// instead of running one after the other; every value still meets the
// operations of one section run over a whole channel band after band, in
// the same order, and the results are the same bit for bit (a test holds
// them against that reference form). The store truncates toward zero and
// limits to the sample range on the double, so values beyond any integer
// (and NaN, which gives 0) are safe.
template <typename Sample, int kChannels>
void EqualizeFrames(EqBand* bands, unsigned char* pcm, std::int64_t n, double gain) noexcept {
  using F = Frames<Sample, kChannels>;
  constexpr bool kEight = sizeof(Sample) == 1;
  Section<kChannels> sections[kEqBandCount];
  int count = 0;
  for (int j = 0; j < kEqBandCount; ++j) {
    const EqBand& band = bands[j];
    if (band.gainDb == 0.0) continue;
    Section<kChannels>& q = sections[count++];
    q.b0 = band.b0;
    q.b1 = band.b1;
    q.b2 = band.b2;
    q.a1 = band.a1;
    q.a2 = band.a2;
    q.inverseA0 = 1.0 / band.a0;
    for (int c = 0; c < kChannels; ++c) {
      q.x1[c] = band.history[c][kPreviousInput];
      q.x2[c] = band.history[c][kInputBefore];
      q.y1[c] = band.history[c][kPreviousOutput];
      q.y2[c] = band.history[c][kOutputBefore];
    }
  }
  const bool scale = gain != 1.0;
  for (std::int64_t i = 0; i < n; ++i) {
    double v[kChannels];
    for (int c = 0; c < kChannels; ++c) {
      const double s = static_cast<double>(F::Load(pcm, i, c));
      v[c] = kEight ? s - 128.0 : s;
    }
    for (int k = 0; k < count; ++k) {
      Section<kChannels>& q = sections[k];
      for (int c = 0; c < kChannels; ++c) {
        const double y =
            (q.b0 * v[c] + q.b1 * q.x1[c] + q.b2 * q.x2[c] - q.a1 * q.y1[c] - q.a2 * q.y2[c]) *
            q.inverseA0;
        q.x2[c] = q.x1[c];
        q.x1[c] = v[c];
        q.y2[c] = q.y1[c];
        q.y1[c] = y;
        v[c] = y;
      }
    }
    for (int c = 0; c < kChannels; ++c) {
      const double value = scale ? v[c] * gain : v[c];
      if constexpr (kEight) {
        F::Store(pcm, i, c, core::SaturateFromDouble<std::int8_t>(value) + 128);
      } else {
        F::Store(pcm, i, c, core::SaturateFromDouble<std::int16_t>(value));
      }
    }
  }
  int k = 0;
  for (int j = 0; j < kEqBandCount; ++j) {
    EqBand& band = bands[j];
    if (band.gainDb == 0.0) continue;
    for (int c = 0; c < kChannels; ++c) {
      band.history[c][kPreviousInput] = sections[k].x1[c];
      band.history[c][kInputBefore] = sections[k].x2[c];
      band.history[c][kPreviousOutput] = sections[k].y1[c];
      band.history[c][kOutputBefore] = sections[k].y2[c];
    }
    ++k;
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

int Equalize(EqBand* bands, void* samples, double* scratch, std::int32_t length, std::int32_t bits,
             std::int32_t channels, double gain) noexcept {
  if (channels < 1 || channels > 2 || bits < 8) return -1;
  (void)scratch;  // each value goes from the block through the bands and back
  const std::int64_t n = (length / channels) / (bits / 8);
  auto* pcm = static_cast<unsigned char*>(samples);
  if (bits == 8) {
    if (channels == 2) {
      EqualizeFrames<std::uint8_t, 2>(bands, pcm, n, gain);
    } else {
      EqualizeFrames<std::uint8_t, 1>(bands, pcm, n, gain);
    }
  } else if (channels == 2) {
    EqualizeFrames<std::int16_t, 2>(bands, pcm, n, gain);
  } else {
    EqualizeFrames<std::int16_t, 1>(bands, pcm, n, gain);
  }
  return 0;
}

}  // namespace korimbal::effects
