// The lane kernels' one definition, compiled once per instruction set: the
// including file defines KORIMBAL_LANE_DOUBLES (doubles per register; 1 is
// plain scalar code) and KORIMBAL_LANE_PATH (the name of its LanePath) and is
// built with that set's flags. Everything here has internal linkage, so no
// wide-instruction copy of a function can stand in for a baseline one; only
// compiler built-ins are used, no inline function of a library header.
#include "analysis/lane_kernels.h"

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

// K channels of G registers each; lanes = G * kRegLanes. Enough independent
// sums that each addition's latency is hidden behind the others.
template <int K, int G>
void RunLanes(const LaneTask& t) noexcept {
  constexpr int kLanes = G * kRegLanes;
  Reg c[K][G];
  Reg s[K][G];
  for (int ch = 0; ch < K; ++ch) {
    for (int g = 0; g < G; ++g) c[ch][g] = s[ch][g] = Reg{};
  }
  const double* rows[K];
  for (int ch = 0; ch < K; ++ch) rows[ch] = t.rows[ch];
  const double* wcs = t.weights;
  std::int64_t i = 0;
  auto weighted = [&](std::int64_t end) noexcept {
    for (; i < end; ++i) {
      const double w = wcs[3 * i];
      const double co = wcs[3 * i + 1];
      const double si = wcs[3 * i + 2];
      for (int ch = 0; ch < K; ++ch) {
        for (int g = 0; g < G; ++g) {
          const Reg wx = w * Load(rows[ch] + i * kLanes + g * kRegLanes);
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
        const Reg x = Load(rows[ch] + i * kLanes + g * kRegLanes);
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

}  // namespace

extern const LanePath KORIMBAL_LANE_PATH;
const LanePath KORIMBAL_LANE_PATH = {4 * kRegLanes, 2 * kRegLanes, &Mono, &Stereo};

}  // namespace korimbal::analysis
