#include "effects/time_stretch.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/saturate.h"
#include "effects/pcm_frames.h"

namespace korimbal::effects {
namespace {

// A quarter turn: θ runs from 0 towards it over a crossfade.
constexpr double kQuarterTurn = 1.570796326794895;
// The search range is divided into about this many steps, so that fewer than
// twice as many offsets are tested however long the segments are.
constexpr std::int64_t kSearchSteps = 600;

enum class Alignment { kNone, kZeroCrossing, kSmallestDifference };
enum class Crossfade { kEqualPower, kLinear, kMean };

Alignment AlignmentOf(std::int32_t mode) noexcept {
  switch (mode % 4) {
    case 1:
      return Alignment::kZeroCrossing;
    case 2:
      return Alignment::kSmallestDifference;
    default:
      return Alignment::kNone;
  }
}

Crossfade CrossfadeOf(std::int32_t mode) noexcept {
  switch (mode / 4) {
    case 0:
      return Crossfade::kEqualPower;
    case 1:
      return Crossfade::kLinear;
    default:
      return Crossfade::kMean;
  }
}

// (int)(frames * inputSpan / outputSpan), in that order of operations: the
// input offset of an output position. Limited to the 32-bit range.
std::int64_t InputOffset(std::int64_t frames, double inputSpan, double outputSpan) noexcept {
  return core::SaturateFromDouble<std::int32_t>(static_cast<double>(frames) * inputSpan /
                                                outputSpan);
}

// The upward crossing that follows the deepest trough among the w frames
// from `start`, or -1 when there is none; frame start + w is read too, as the
// level after the last one. On a tie the earlier trough wins.
template <typename F>
std::int64_t DeepestTroughCrossing(const unsigned char* pcm, std::int64_t start,
                                   std::int64_t w) noexcept {
  std::int32_t trough = F::kCentreLevel;
  std::int32_t deepest = F::kCentreLevel;
  std::int64_t crossing = -1;
  for (std::int64_t i = 0; i < w; ++i) {
    const std::int32_t level = F::Level(pcm, start + i);
    if (level < trough) trough = level;
    if (level < F::kCentreLevel && F::Level(pcm, start + i + 1) >= F::kCentreLevel) {
      if (trough < deepest) {
        deepest = trough;
        crossing = i;
      }
      trough = F::kCentreLevel;
    }
  }
  return crossing;
}

// The correction that lines the candidate window (from frame `candidate`) up
// with the reference window (from frame `reference`): the difference of
// their deepest-trough crossings, 0 when either window has none.
template <typename F>
std::int64_t ZeroCrossingShift(const unsigned char* pcm, std::int64_t reference,
                               std::int64_t candidate, std::int64_t w) noexcept {
  const std::int64_t c = DeepestTroughCrossing<F>(pcm, reference, w);
  if (c < 0) return 0;
  const std::int64_t e = DeepestTroughCrossing<F>(pcm, candidate, w);
  if (e < 0) return 0;
  return e - c;
}

// The offset in 0 .. e / 2, in steps of (e / 2 + 1) / 600 (at least 1), at
// which the candidate window (from frame `candidate` + offset) differs least
// from the reference window (from frame `reference`): D, the sum of the
// absolute sample differences over w frames, both channels added. The first
// of equal ones wins. `difference(pcm, reference, candidate, w, limit)`
// returns D, or any value of at least `limit` once D is known to reach it.
template <typename Difference>
std::int64_t SearchOffsets(const unsigned char* pcm, std::int64_t reference, std::int64_t candidate,
                           std::int64_t w, std::int64_t e, Difference difference) noexcept {
  if (w == 0) return 0;  // every difference is 0: the first offset stands
  const std::int64_t range = e / 2 + 1;
  std::int64_t step = range / kSearchSteps;
  if (step < 1) step = 1;
  std::int64_t best = 0;
  auto smallest = difference(pcm, reference, candidate, w, std::numeric_limits<double>::infinity());
  for (std::int64_t delta = step; delta < range; delta += step) {
    const auto d = difference(pcm, reference, candidate + delta, w, smallest);
    if (d < smallest) {
      smallest = d;
      best = delta;
    }
  }
  return best;
}

// D as a double sum in frame and channel order, always in full.
template <typename F, int kChannels>
double FullDifference(const unsigned char* pcm, std::int64_t reference, std::int64_t candidate,
                      std::int64_t w, double /*limit*/) noexcept {
  double sum = 0.0;
  for (std::int64_t k = 0; k < w; ++k) {
    for (int c = 0; c < kChannels; ++c) {
      sum += std::abs(F::Load(pcm, reference + k, c) - F::Load(pcm, candidate + k, c));
    }
  }
  return sum;
}

// D in integers over the windows' contiguous samples, chunk by chunk, given
// up once it reaches `limit`. Every term is an integer and every partial sum
// stays far below 2^53, so the double sum of FullDifference is exact and
// equals this one whatever the order of the terms; a difference that
// reaches the smallest one so far cannot replace it. The same offset wins.
template <typename F, int kChannels>
double BoundedDifference(const unsigned char* pcm, std::int64_t reference, std::int64_t candidate,
                         std::int64_t w, double limit) noexcept {
  // 64 terms of at most 65535 fit in 32 bits.
  constexpr std::int64_t kChunk = 64;
  const unsigned char* r = pcm + F::Offset(reference, 0);
  const unsigned char* c = pcm + F::Offset(candidate, 0);
  using Samples = Frames<typename F::SampleType, 1>;
  const std::int64_t n = w * kChannels;
  std::int64_t sum = 0;
  for (std::int64_t first = 0; first < n; first += kChunk) {
    const std::int64_t last = first + kChunk < n ? first + kChunk : n;
    std::int32_t part = 0;
    for (std::int64_t i = first; i < last; ++i) {
      const std::int32_t d = Samples::Load(r, i, 0) - Samples::Load(c, i, 0);
      part += d < 0 ? -d : d;
    }
    sum += part;
    if (static_cast<double>(sum) >= limit) break;
  }
  return static_cast<double>(sum);
}

}  // namespace

std::int64_t SmallestDifferenceOffset(const void* input, std::int32_t bits, std::int32_t channels,
                                      std::int64_t reference, std::int64_t candidate,
                                      std::int64_t w, std::int64_t e, bool full) noexcept {
  const auto* pcm = static_cast<const unsigned char*>(input);
  const auto search = [&]<typename Sample, int kChannels>() {
    using F = Frames<Sample, kChannels>;
    return full ? SearchOffsets(pcm, reference, candidate, w, e, FullDifference<F, kChannels>)
                : SearchOffsets(pcm, reference, candidate, w, e, BoundedDifference<F, kChannels>);
  };
  if (bits == 8) {
    return channels == 2 ? search.template operator()<std::uint8_t, 2>()
                         : search.template operator()<std::uint8_t, 1>();
  }
  return channels == 2 ? search.template operator()<std::int16_t, 2>()
                       : search.template operator()<std::int16_t, 1>();
}

namespace {

// The stream state that a call reads and writes.
struct Carry {
  std::int64_t frames;
  std::int64_t start;
  std::int64_t shift;
};

template <typename Sample, int kChannels>
void Stretch(const unsigned char* in, unsigned char* out, const StretchGeometry& geo, Carry& carry,
             double inputSpan, double outputSpan, std::int32_t mode) noexcept {
  using F = Frames<Sample, kChannels>;
  const Alignment alignment = AlignmentOf(mode);
  const Crossfade crossfade = CrossfadeOf(mode);
  const std::int64_t g = geo.g, m = geo.m, e = geo.e, u = geo.u, x = geo.x, w = geo.w;
  const double phi = kQuarterTurn / (static_cast<double>(e) / 3.0);

  // The frames produced past the previous block's end open this block.
  std::memmove(out, out + F::Offset(carry.start, 0),
               static_cast<std::size_t>(F::Offset(carry.frames, 0)));
  std::int64_t o = carry.frames;
  do {
    const std::int64_t a = g + InputOffset(o, inputSpan, outputSpan) + carry.shift;
    carry.shift = 0;
    const std::int64_t b = o + e;
    std::int64_t f = g + InputOffset(b, inputSpan, outputSpan);

    if (alignment == Alignment::kZeroCrossing) {
      const std::int64_t shift = ZeroCrossingShift<F>(in, a + u, f - x, w);
      f += shift;
      carry.shift = shift;
    } else if (alignment == Alignment::kSmallestDifference) {
      const std::int64_t shift =
          SearchOffsets(in, a + u, f - x, w, e, BoundedDifference<F, kChannels>);
      f += shift;
      carry.shift = shift;
    }

    if (b > m) {
      carry.start = m;
      carry.frames = b - m;
    } else {
      carry.start = 0;
      carry.frames = 0;
    }

    for (std::int64_t k = 0; k < u; ++k) {
      for (int c = 0; c < kChannels; ++c) F::Store(out, o + k, c, F::Load(in, a + k, c));
    }
    for (std::int64_t k = 0; k < x; ++k) {
      // The weights of frame k, the same for every channel: cos and sin of
      // theta = k phi (equal power), or 1 - lambda and lambda = 3k / e
      // (linear).
      double leavingWeight = 0.0;
      double enteringWeight = 0.0;
      if (crossfade == Crossfade::kEqualPower) {
        const double theta = static_cast<double>(k) * phi;
        leavingWeight = std::cos(theta);
        enteringWeight = std::sin(theta);
      } else if (crossfade == Crossfade::kLinear) {
        const double lambda = static_cast<double>(3 * k) / static_cast<double>(e);
        leavingWeight = 1.0 - lambda;
        enteringWeight = lambda;
      }
      for (int c = 0; c < kChannels; ++c) {
        // out: this segment's continuation; in: the next segment's lead-in.
        const std::int32_t leaving = F::Load(in, a + u + k, c);
        const std::int32_t entering = F::Load(in, f - x + k, c);
        std::int32_t value;
        if (crossfade == Crossfade::kMean) {
          value = (leaving + entering) / 2;
        } else {
          value = core::SaturateFromDouble<std::int32_t>(leaving * leavingWeight +
                                                         entering * enteringWeight);
        }
        F::Store(out, o + u + k, c, core::Clamp(value, F::kLow, F::kHigh));
      }
    }
    o = b;
  } while (o < m);
}

}  // namespace

bool StretchGeometryOf(const StretchInfo& info, double inputSpan, double outputSpan,
                       StretchGeometry& geometry) noexcept {
  if (info.bitsPerSample != 8 && info.bitsPerSample != 16) return false;
  if (info.channels != 1 && info.channels != 2) return false;
  if (!(std::isfinite(inputSpan) && inputSpan >= 0.0)) return false;
  if (!(std::isfinite(outputSpan) && outputSpan >= 0.0)) return false;
  const std::int64_t frameSize = info.channels * (info.bitsPerSample / 8);
  StretchGeometry geo{};
  geo.g = (static_cast<std::int64_t>(info.readPos) - info.bufferPos) / frameSize;
  geo.m =
      core::SaturateFromDouble<std::int32_t>(outputSpan * static_cast<double>(info.sampleRate / 2));
  geo.e = core::SaturateFromDouble<std::int32_t>(static_cast<double>(info.sampleRate) * outputSpan /
                                                 20.0);
  // A segment of no frames never advances, and a block of no frames lets
  // the carry grow without limit.
  if (geo.e < 1 || geo.m < 1) return false;
  geo.u = (2 * geo.e) / 3;
  geo.x = geo.e - geo.u;
  geo.w = geo.e / 3;
  geometry = geo;
  return true;
}

int TimeStretch(const void* input, void* output, StretchInfo* info, double inputSpan,
                double outputSpan, std::int32_t mode) noexcept {
  if (mode < 0) return -1;
  StretchGeometry geo;
  if (!StretchGeometryOf(*info, inputSpan, outputSpan, geo)) return -1;
  const auto* in = static_cast<const unsigned char*>(input);
  auto* out = static_cast<unsigned char*>(output);
  const std::int64_t frameSize = info->channels * (info->bitsPerSample / 8);

  if (inputSpan == outputSpan) {
    std::memmove(out, in + static_cast<std::ptrdiff_t>(geo.g * frameSize),
                 static_cast<std::size_t>(geo.m * frameSize));
    return 0;
  }

  Carry carry{info->carryFrames, info->carryStart, info->alignShift};
  const bool sixteen = info->bitsPerSample == 16;
  const bool stereo = info->channels == 2;
  if (sixteen && stereo) {
    Stretch<std::int16_t, 2>(in, out, geo, carry, inputSpan, outputSpan, mode);
  } else if (sixteen) {
    Stretch<std::int16_t, 1>(in, out, geo, carry, inputSpan, outputSpan, mode);
  } else if (stereo) {
    Stretch<std::uint8_t, 2>(in, out, geo, carry, inputSpan, outputSpan, mode);
  } else {
    Stretch<std::uint8_t, 1>(in, out, geo, carry, inputSpan, outputSpan, mode);
  }
  // carry.frames < e and carry.start = m, both within the 32-bit range;
  // the shift is a window offset below e.
  info->carryFrames = static_cast<std::int32_t>(carry.frames);
  info->carryStart = static_cast<std::int32_t>(carry.start);
  info->alignShift = static_cast<std::int32_t>(carry.shift);
  return 0;
}

}  // namespace korimbal::effects
