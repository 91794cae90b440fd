// Time stretch: PCM audio made longer or shorter, block by block, without a
// change of pitch, by overlapping segments joined with crossfades.
#pragma once

#include <cstdint>

#include "korimbal.h"

namespace korimbal::effects {

// The sizes of one call, all in frames.
struct StretchGeometry {
  std::int64_t g;  // current input frame, relative to the input buffer
  std::int64_t m;  // output frames per block
  std::int64_t e;  // segment length
  std::int64_t u;  // part of a segment copied straight
  std::int64_t x;  // crossfade length
  std::int64_t w;  // alignment window length
};

// The geometry of a call with these spans, or false when the call is refused:
// bits other than 8 or 16, channels other than 1 or 2, a span that is
// negative or not finite, a segment length or output frame count below 1.
bool StretchGeometryOf(const StretchInfo& info, double inputSpan, double outputSpan,
                       StretchGeometry& geometry) noexcept;

// The offset that the smallest-difference alignment (mode % 4 = 2) adds to
// a join: the windows of w frames from input frames `reference` and
// `candidate` + offset, offsets 0 .. e / 2 in steps of (e / 2 + 1) / 600 (at
// least 1), the first of equal differences winning. TimeStretch sums each
// difference in integers and stops once it reaches the smallest so far
// (full = false); full = true sums every difference in full as a double,
// the reference form of the search, to check that both choose the same
// offset.
std::int64_t SmallestDifferenceOffset(const void* input, std::int32_t bits, std::int32_t channels,
                                      std::int64_t reference, std::int64_t candidate,
                                      std::int64_t w, std::int64_t e, bool full) noexcept;

// One output block; the stream state lives in *info. Returns 0, or -1 for a
// refused call (nothing written, *info unchanged).
int TimeStretch(const void* input, void* output, StretchInfo* info, double inputSpan,
                double outputSpan, std::int32_t mode) noexcept;

}  // namespace korimbal::effects
