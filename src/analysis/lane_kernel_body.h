// The lane kernels' one definition, compiled once per instruction set: the
// including file defines KORIMBAL_LANE_DOUBLES (doubles per register; 1 is
// plain scalar code) and KORIMBAL_LANE_PATH (the name of its LanePath) and is
// built with that set's flags. Everything here has internal linkage, so no
// wide-instruction copy of a function can stand in for a baseline one; only
// compiler built-ins are used, no inline function of a library header.
#include "analysis/lane_kernels.h"
#include "korimbal.h"

namespace korimbal::analysis {
namespace {

constexpr int kRegLanes = KORIMBAL_LANE_DOUBLES;
#if KORIMBAL_LANE_DOUBLES == 1
using Reg = double;
double Lane(Reg r, int) noexcept { return r; }
#else
typedef double Reg __attribute__((vector_size(8 * KORIMBAL_LANE_DOUBLES)));
double Lane(Reg r, int v) noexcept { return r[v]; }
#endif

Reg Load(const double* p) noexcept {
  Reg r;
  __builtin_memcpy(&r, p, sizeof r);
  return r;
}

// K channels of G registers each: enough independent sums that each
// addition's latency is hidden behind the others.
template <int K, int G>
void RunLanes(const LaneTask& t) noexcept {
  Reg c[K][G];
  Reg s[K][G];
  for (int ch = 0; ch < K; ++ch) {
    for (int g = 0; g < G; ++g) c[ch][g] = s[ch][g] = Reg{};
  }
  const double* rows[K][G];
  for (int ch = 0; ch < K; ++ch) {
    for (int g = 0; g < G; ++g) rows[ch][g] = t.rows[ch][g];
  }
  const std::int64_t stride = t.rowStride;
  const double* wcs = t.weights;
  std::int64_t i = 0;
  auto weighted = [&](std::int64_t end) noexcept {
    for (; i < end; ++i) {
      const double w = wcs[3 * i];
      const double co = wcs[3 * i + 1];
      const double si = wcs[3 * i + 2];
      for (int ch = 0; ch < K; ++ch) {
        for (int g = 0; g < G; ++g) {
          const Reg wx = w * Load(rows[ch][g] + i * stride);
          c[ch][g] = c[ch][g] + wx * co;
          s[ch][g] = s[ch][g] + wx * si;
        }
      }
    }
  };
  weighted(t.flatBegin);
  for (; i < t.flatEnd; ++i) {
    const double co = wcs[3 * i + 1];
    const double si = wcs[3 * i + 2];
    for (int ch = 0; ch < K; ++ch) {
      for (int g = 0; g < G; ++g) {
        const Reg x = Load(rows[ch][g] + i * stride);
        c[ch][g] = c[ch][g] + x * co;
        s[ch][g] = s[ch][g] + x * si;
      }
    }
  }
  weighted(t.length);
  for (int ch = 0; ch < K; ++ch) {
    for (int g = 0; g < G; ++g) {
      for (int v = 0; v < kRegLanes; ++v) {
        t.C[ch][g * kRegLanes + v] = Lane(c[ch][g], v) * t.scale;
        t.S[ch][g * kRegLanes + v] = Lane(s[ch][g], v) * t.scale;
      }
    }
  }
}

void Mono(const LaneTask& t) noexcept { RunLanes<1, 4>(t); }
void Stereo(const LaneTask& t) noexcept { RunLanes<2, 2>(t); }

// The plane values run over frames in chunks, so that the compiler can take
// several frames per instruction: every step is an elementwise operation,
// and each sum of (at most four, exact) integers is formed in double
// precision in sub-window order.
constexpr std::int64_t kPlaneChunk = 64;

// trunc(sqrt(u^2 + v^2)), which is what SaturateFromDouble gives here: a
// level sample is within the 16-bit range, weights are at most 1/0.54 and
// the scale at most pi/(1.5*d) per sample, so |u|, |v| < 2^18 and the root
// is far inside the 32-bit range (and never NaN).
double TruncatedMagnitude(double u, double v) noexcept {
  return static_cast<double>(static_cast<std::int32_t>(__builtin_sqrt(u * u + v * v)));
}

// Side (-1), left or right (0), mid (+1): u and v of the sub-window.
template <int Combine>
void MeanPlane(const PlaneTask& t, std::int64_t first, std::int64_t n, std::uint16_t* out,
               int source) noexcept {
  double sum[kPlaneChunk];
  for (std::int64_t k = 0; k < n; ++k) sum[k] = 0.0;
  for (std::int32_t m = 0; m < t.subWindows; ++m) {
    const double* lu = t.pairs[0] + 2 * m * t.stride + first;
    const double* lv = lu + t.stride;
    const double* ru = t.pairs[t.stereo ? 1 : 0] + 2 * m * t.stride + first;
    const double* rv = ru + t.stride;
    const double* su = source == 0 ? lu : ru;
    const double* sv = source == 0 ? lv : rv;
    for (std::int64_t k = 0; k < n; ++k) {
      if constexpr (Combine < 0) {
        sum[k] = sum[k] + TruncatedMagnitude((lu[k] - ru[k]) / 2.0, (lv[k] - rv[k]) / 2.0);
      } else if constexpr (Combine > 0) {
        sum[k] = sum[k] + TruncatedMagnitude((lu[k] + ru[k]) / 2.0, (lv[k] + rv[k]) / 2.0);
      } else {
        sum[k] = sum[k] + TruncatedMagnitude(su[k], sv[k]);
      }
    }
  }
  // sum/c rounds to no integer above the quotient: sum < 2^33 and c <= 4
  // leave room for every fraction r/c.
  const auto c = static_cast<double>(t.subWindows);
  for (std::int64_t k = 0; k < n; ++k) {
    const auto mean = static_cast<std::int32_t>(sum[k] / c);
    out[k] = static_cast<std::uint16_t>(mean < 65535 ? mean : 65535);
  }
}

void Planes(const PlaneTask& t) noexcept {
  constexpr int kMix = 0, kSide = 1, kMid = 2, kLeft = 3, kRight = 4;
  auto plane = [&t](int q, std::int64_t first) { return t.planes + q * t.planeStride + first; };
  for (std::int64_t first = 0; first < t.count; first += kPlaneChunk) {
    const std::int64_t n = t.count - first < kPlaneChunk ? t.count - first : kPlaneChunk;
    if (!t.stereo) {
      MeanPlane<0>(t, first, n, plane(kMix, first), 0);
      for (int q = 1; q < 5; ++q) {
        for (std::int64_t k = 0; k < n; ++k) plane(q, first)[k] = plane(kMix, first)[k];
      }
      continue;
    }
    if ((t.flags & ANA_SIDE) != 0) MeanPlane<-1>(t, first, n, plane(kSide, first), 0);
    if ((t.flags & ANA_MID) != 0) MeanPlane<1>(t, first, n, plane(kMid, first), 0);
    if ((t.flags & (ANA_LEFT | ANA_MIX)) != 0) MeanPlane<0>(t, first, n, plane(kLeft, first), 0);
    if ((t.flags & (ANA_RIGHT | ANA_MIX)) != 0) MeanPlane<0>(t, first, n, plane(kRight, first), 1);
    if ((t.flags & ANA_MIX) != 0) {
      const std::uint16_t* l = plane(kLeft, first);
      const std::uint16_t* r = plane(kRight, first);
      std::uint16_t* mix = plane(kMix, first);
      for (std::int64_t k = 0; k < n; ++k) mix[k] = static_cast<std::uint16_t>((l[k] + r[k]) / 2);
    }
  }
}

std::int64_t PeriodSum(const std::int32_t* later, const std::int32_t* earlier, std::int64_t length,
                       std::int32_t phi) noexcept {
  // 64 terms of at most 2^24 stay below 2^31.
  constexpr std::int64_t kBlock = 64;
  std::int64_t distance = 0;
  for (std::int64_t first = 0; first < length; first += kBlock) {
    const std::int64_t n = length - first < kBlock ? length - first : kBlock;
    const std::int32_t* a = later + first;
    const std::int32_t* b = earlier + first;
    std::int32_t block = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int32_t term = phi * (a[i + 1] - a[i]) + 256 * (a[i] - b[i]);
      block += term < 0 ? -term : term;
    }
    distance += block;
  }
  return distance;
}

}  // namespace

extern const LanePath KORIMBAL_LANE_PATH;
const LanePath KORIMBAL_LANE_PATH = {kRegLanes, 4, 2, &Mono, &Stereo, &Planes, &PeriodSum};

}  // namespace korimbal::analysis
