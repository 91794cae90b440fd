#include "analysis/spectrum_planes.h"

#include <cmath>
#include <cstddef>

#include "core/saturate.h"

namespace korimbal::analysis {
namespace {

// The mean of c truncated sub-window magnitudes sqrt(u_m^2 + v_m^2), where
// pair(m, u, v) gives sub-window m. c is tested first: a bin above half the
// sample rate has no sub-window and reads 0.
template <typename PairOf>
std::uint16_t MeanMagnitude(std::int32_t c, PairOf pair) noexcept {
  if (c <= 0) return 0;
  std::int64_t sum = 0;
  for (std::int32_t m = 0; m < c; ++m) {
    double u = 0.0;
    double v = 0.0;
    pair(m, u, v);
    sum += core::SaturateFromDouble<std::int32_t>(std::sqrt(u * u + v * v));
  }
  // Every magnitude is at least 0, so only the upper limit 65535 acts. The
  // counts 1 to 4 are divided by constants, which the compiler turns into
  // shifts and multiplies instead of a division instruction per bin.
  std::int64_t mean = 0;
  switch (c) {
    case 1:
      mean = sum;
      break;
    case 2:
      mean = sum / 2;
      break;
    case 3:
      mean = sum / 3;
      break;
    case 4:
      mean = sum / 4;
      break;
    default:
      mean = sum / c;
  }
  return core::SaturateCast<std::uint16_t>(mean);
}

}  // namespace

int WriteBinPlanes(std::uint16_t* frame, std::size_t binCount, std::size_t bin, std::int32_t c,
                   const double* l, const double* r, const AnalysisParams& params) noexcept {
  const std::int32_t flags = params.flags;
  auto plane = [frame, binCount, bin](int q) -> std::uint16_t& {
    return frame[static_cast<std::size_t>(q) * binCount + bin];
  };
  auto leftPair = [l](std::int32_t m, double& u, double& v) {
    u = l[2 * m];
    v = l[2 * m + 1];
  };
  if (params.channels != 2) {
    const std::uint16_t value = MeanMagnitude(c, leftPair);
    for (int q = 0; q < kPlaneCount; ++q) plane(q) = value;
    return 0;
  }
  auto rightPair = [r](std::int32_t m, double& u, double& v) {
    u = r[2 * m];
    v = r[2 * m + 1];
  };
  if ((flags & ANA_SIDE) != 0) {
    plane(kSidePlane) = MeanMagnitude(c, [l, r](std::int32_t m, double& u, double& v) {
      u = (l[2 * m] - r[2 * m]) / 2.0;
      v = (l[2 * m + 1] - r[2 * m + 1]) / 2.0;
    });
  }
  if ((flags & ANA_MID) != 0) {
    plane(kMidPlane) = MeanMagnitude(c, [l, r](std::int32_t m, double& u, double& v) {
      u = (l[2 * m] + r[2 * m]) / 2.0;
      v = (l[2 * m + 1] + r[2 * m + 1]) / 2.0;
    });
  }
  if ((flags & (ANA_LEFT | ANA_MIX)) != 0) plane(kLeftPlane) = MeanMagnitude(c, leftPair);
  if ((flags & (ANA_RIGHT | ANA_MIX)) != 0) plane(kRightPlane) = MeanMagnitude(c, rightPair);
  if ((flags & ANA_MIX) != 0) {
    plane(kMixPlane) = static_cast<std::uint16_t>((plane(kLeftPlane) + plane(kRightPlane)) / 2);
  }
  return 0;
}

int WriteSpectrumPlanes(std::uint16_t* frame, PairBuffer left, PairBuffer right,
                        WindowCounts counts, const AnalysisParams& params) noexcept {
  const std::size_t binCount = BinCount(params);
  for (std::size_t i = 0; i < binCount; ++i) {
    const double* r = params.channels == 2 ? right.values + kPairValuesPerBin * i : nullptr;
    WriteBinPlanes(frame, binCount, i, counts.counts[i], left.values + kPairValuesPerBin * i, r,
                   params);
  }
  return 0;
}

}  // namespace korimbal::analysis
