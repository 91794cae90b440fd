/*
 * Turns a frame's spectrum planes and the octave levels of its samples into a pitch, signal
 * extremes and a harmonic level per selected plane. A search over the semitone grid gives a coarse
 * note, the correlators narrow it on one octave level, and a lag comparison on level 0 settles it.
 * The amplitude and harmonic measurements use that final pitch, so they must come last. The levels
 * must have been loaded under the same flags, since a selected plane reads the group those flags
 * fill. The planes of a frame are tracked one after another and share one scratch array.
 */
#include "analysis/pitch_pass.h"

#include <cmath>
#include <cstddef>

#include "analysis/band_analysis.h"
#include "analysis/correlators.h"
#include "analysis/instruction_sets.h"
#include "analysis/lane_kernels.h"
#include "analysis/spectrum_planes.h"
#include "core/saturate.h"

namespace korimbal::analysis {
namespace {

constexpr std::int32_t kOctaveCents = 1200;
// A pitch error moves a lag of five periods five times as far as a lag of one: at 44100 Hz and 440
// Hz one cent is 0.29 sample instead of 0.06.
constexpr std::int32_t kPeriodsCompared = 5;
constexpr std::int32_t kPeriodCandidateCents = 5;  // P - 5 .. P + 5
// Must match the factor 256 built into the period kernels; with 16-bit samples it keeps a term
// within 2^24.
constexpr std::int32_t kFractionSteps = 256;
constexpr int kHarmonicsMeasured = 8;

// Window centre of the pitch pass on level j: the frame anchor moved by
// sampleOffset, in level-j samples.
std::int64_t PitchCentre(const AnalysisParams& params, std::int64_t frame, int level) noexcept {
  // The offset is added at full rate, before the shift, so it is not rounded away by itself: 1003
  // + 5 on level 3 gives 1008 >> 3 = 126, where shifting each part first would give 125.
  return (FrameAnchor(frame, params) + params.sampleOffset) >> level;
}

// Extremes of x[start .. start + length - 1], the start raised to 0 (keeping
// the length) and the end cut at n; an empty stretch leaves 32767 and -32768.
void ScanStretch(const std::int32_t* x, std::int64_t n, std::int64_t start, std::int64_t length,
                 std::int32_t& lowest, std::int32_t& highest) noexcept {
  lowest = 32767;
  highest = -32768;
  // Raising the start before the end is computed moves the stretch instead of shortening it: start
  // -100 with length 735 reads samples 0 to 734, not 0 to 634.
  if (start < 0) start = 0;
  const std::int64_t end = start + length < n ? start + length : n;
  for (std::int64_t i = start; i < end; ++i) {
    if (x[i] < lowest) lowest = x[i];
    if (x[i] > highest) highest = x[i];
  }
}

// Subtracts in 64 bits before narrowing. The values left by an empty stretch give -32768 - 32767 =
// -65535.
std::int32_t Difference(std::int32_t highest, std::int32_t lowest) noexcept {
  return core::SaturateCast<std::int32_t>(std::int64_t{highest} - lowest);
}

}  // namespace

double CentsFrequency(std::int32_t cents, double a4Frequency) noexcept {
  // With a4Frequency 440, 6900 cents gives 440 Hz and 5700 gives 220. Adding 1200 cents doubles
  // the frequency, which is why TrackPlanePitch can add whole octaves and take them out again.
  return a4Frequency * std::pow(2.0, (static_cast<double>(cents) - 6900.0) / 1200.0);
}

std::int32_t FindHarmonicPeak(std::int32_t binStride, const std::uint16_t* plane,
                              std::int32_t semitoneCount, std::int32_t& code,
                              std::int32_t* work) noexcept {
  std::int32_t* v = work;
  const auto centre = static_cast<std::size_t>(binStride / 2);
  const auto stride = static_cast<std::size_t>(binStride);
  std::int32_t largest = 0;
  for (std::int32_t n = 0; n < semitoneCount; ++n) {
    // Only the middle bin of each semitone is read: with 5 bins per semitone, bins 2, 7, 12 and so
    // on.
    v[n] = plane[centre + static_cast<std::size_t>(n) * stride];
    if (v[n] > largest) largest = v[n];
  }
  // Integer division: a largest value of 250 gives a floor of 2, so 1 is cleared and 2 stays.
  // Below 100 the floor is 0 and nothing is cleared.
  const std::int32_t floor = largest / 100;
  for (std::int32_t n = 0; n < semitoneCount; ++n) {
    if (v[n] < floor) v[n] = 0;
  }
  // A term whose index falls outside the grid counts 0.
  auto at = [v, semitoneCount](std::int64_t n) -> std::int32_t {
    return n >= 0 && n < semitoneCount ? v[n] : 0;
  };

  std::int32_t best = 0;
  std::int32_t bestScore = 0;
  for (std::int64_t d = 0; d < semitoneCount; ++d) {
    // Harmonics 1, 2, 4, then 3, 5, 7 add; the positions 1/3, 1/2, 2/3, 3/2
    // and 5/2 of the fundamental subtract.
    const double harmonics = static_cast<double>(at(d + 19) + at(d + 28) + at(d + 34));
    const double between =
        static_cast<double>(at(d - 19) + at(d - 12) + at(d - 7) + at(d + 7) + at(d + 16));
    // The sum can favour a fundamental that is itself absent. With 1000 at semitones 52 and 59
    // only, d = 40 sees them as harmonics 2 and 3 and scores 900 + 700 = 1600, while d = 52 gets
    // 1000 - 600 = 400 because 59 lies at its 3/2 position.
    const std::int32_t score = core::SaturateFromDouble<std::int32_t>(
        1.0 * at(d) + 0.9 * at(d + 12) + 0.8 * at(d + 24) + 0.7 * harmonics - 0.6 * between);
    // Strictly greater, so equal scores keep the lower semitone.
    if (score > bestScore) {
      bestScore = score;
      best = static_cast<std::int32_t>(d);
    }
  }

  code = 1;
  if (bestScore > 0) {  // a plane without a positive score keeps the default code
    const std::int32_t e = at(best);
    const std::int32_t o = at(best + 12);
    const std::int32_t t = at(best + 24);
    // Ties go to the higher octave: equal e and o give 2, and a t equal to the larger of them
    // gives 4.
    code = o >= e && o >= t ? 2 : 1;
    if (t >= e && t >= o) code = 4;
  }
  return best;
}

std::int32_t RefinePitchSpectral(const AnalysisParams& params, const LevelGroup& levels,
                                 const double* sineTable, const double* windowTable,
                                 std::int32_t pitch, std::int64_t frame,
                                 double a4Frequency) noexcept {
  // The level is chosen once, from the starting pitch, and kept while the pitch moves, so all
  // candidate powers come from the same samples and centre.
  const int j = SelectLevel(CentsFrequency(pitch, a4Frequency), params);
  const LevelView level = ViewLevel(levels, j, params);
  const std::int64_t centre = PitchCentre(params, frame, j);
  // Each round searches two steps either side of the last winner, so the result lies within 50 +
  // 10 + 2 = 62 cents of the start. For a single even power peak at 6937, a start of 6900 goes to
  // 6925, 6935 and then 6937.
  for (const std::int32_t step : {25, 5, 1}) {
    std::int32_t winner = pitch;  // the middle candidate, unless one has power
    double bestPower = 0.0;
    for (std::int32_t t = -2; t <= 2; ++t) {
      const std::int32_t candidate = pitch + t * step;
      double C = 0.0;
      double S = 0.0;
      Correlate(params.windowShape, level.samples, level.length, centre, C, S, level.rate,
                CentsFrequency(candidate, a4Frequency), sineTable, windowTable);
      const double power = C * C + S * S;
      if (power > bestPower) {
        bestPower = power;
        winner = candidate;
      }
    }
    pitch = winner;
  }
  return pitch;
}

double PeriodDistance(const std::int32_t* x, std::int64_t start, std::int64_t lag0,
                      std::int64_t phi, std::int64_t length) noexcept {
  const std::int64_t psi = kFractionSteps - phi;
  double distance = 0.0;
  for (std::int64_t i = 0; i < length; ++i) {
    const std::int64_t later = start + lag0 + i;
    // Interpolates linearly between two later samples and keeps the factor 256 so the term stays
    // an integer. With phi 64, later samples 100 and 108 and an earlier 101, it is 6912 + 19200 -
    // 25856 = 256: the interpolated 102 differs by one unit.
    const std::int64_t term =
        phi * x[later + 1] + psi * x[later] - kFractionSteps * std::int64_t{x[start + i]};
    distance += static_cast<double>(term < 0 ? -term : term);
  }
  return distance;
}

double PeriodDistanceFast(const std::int32_t* x, std::int64_t start, std::int64_t lag0,
                          std::int64_t phi, std::int64_t length) noexcept {
  // Level-0 samples lie in -32768 .. 32767 and phi + psi = 256, so a term is
  // at most 2^24. Below 2^28 terms every partial sum stays under 2^53, where
  // adding integers in double precision is exact: the integer sum is then
  // the same number, reached without a chain of floating-point additions.
  constexpr std::int64_t kExactTerms = std::int64_t{1} << 28;
  if (length <= 0) return 0.0;
  // Outside these limits the plain loop takes over. A phi beyond 0 to 256 would break the 2^24
  // bound per term on which the kernel's 32-bit sums of 64 terms (at most 2^30) rest.
  if (phi < 0 || phi > kFractionSteps || length > kExactTerms) {
    return PeriodDistance(x, start, lag0, phi, length);
  }
  // phi*x1 + psi*x0 - 256*x regrouped with phi + psi = 256, which leaves one
  // product: the same integer.
  const std::int64_t distance = LanePathFor(ActiveIsa()).periodSum(
      x + start + lag0, x + start, length, static_cast<std::int32_t>(phi));
  return static_cast<double>(distance);
}

std::int32_t RefinePitchPeriod(const AnalysisParams& params, const LevelGroup& levels,
                               std::int32_t pitch, std::int64_t frame,
                               double a4Frequency) noexcept {
  const std::int32_t* x = levels[0];
  const std::int64_t n = LevelLength(params.sampleCount, 0);
  const double rate = params.sampleRate;
  // Truncated like lag0 below, so for the unchanged pitch the later stretch begins exactly where
  // the earlier one ends, at the moved anchor unless the start was raised to 0. At 44100 Hz and
  // 440 Hz both are 501.
  std::int64_t compared = core::SaturateFromDouble<std::int32_t>(
      kPeriodsCompared * rate / CentsFrequency(pitch, a4Frequency));
  std::int64_t a = FrameAnchor(frame, params) + params.sampleOffset - compared;
  if (a < 0) a = 0;

  std::int32_t chosen = pitch - kPeriodCandidateCents;
  double chosenDistance = 0.0;
  // Lags shrink as the pitch rises, so the first candidate has the longest lag and forces the
  // tightest cut. All distances therefore sum the same number of terms and can be compared
  // directly.
  for (std::int32_t candidate = pitch - kPeriodCandidateCents;
       candidate <= pitch + kPeriodCandidateCents; ++candidate) {
    const double lag = kPeriodsCompared * rate / CentsFrequency(candidate, a4Frequency);
    const std::int64_t lag0 = core::SaturateFromDouble<std::int32_t>(lag);
    // The fraction is truncated to 256ths: a lag of 501.136 gives lag0 501 and phi 34.
    const std::int64_t phi =
        core::SaturateFromDouble<std::int32_t>((lag - static_cast<double>(lag0)) * kFractionSteps);
    // The shortened length stays for the later candidates.
    if (a + lag0 + compared + 1 > n) compared = n - lag0 - a - 1;
    const double distance = PeriodDistanceFast(x, a, lag0, phi, compared);
    // The first candidate is taken unconditionally because chosenDistance starts at 0, which no
    // distance could beat. Equal distances keep the lower pitch.
    if (candidate == pitch - kPeriodCandidateCents || distance < chosenDistance) {
      chosen = candidate;
      chosenDistance = distance;
    }
  }
  return chosen;
}

int MeasureAmplitude(const AnalysisParams& params, std::int32_t pitch, const LevelGroup& levels,
                     std::int64_t frame, std::int32_t& minSample, std::int32_t& maxSample,
                     std::int32_t& peakToPeak, double a4Frequency) noexcept {
  const std::int32_t* x = levels[0];
  const std::int64_t n = LevelLength(params.sampleCount, 0);
  const std::int64_t fps = params.framesPerSecond;
  // Samples per frame rounded up: 44100 Hz at 32 frames per second gives 1379, not 1378.
  const std::int64_t hop = (params.sampleRate + fps - 1) / fps;
  const std::int64_t base = FrameAnchor(frame, params) + params.sampleOffset;
  ScanStretch(x, n, base - hop / 2, hop, minSample, maxSample);

  const std::int64_t twoPeriods = core::SaturateFromDouble<std::int32_t>(
      2.0 * params.sampleRate / CentsFrequency(pitch, a4Frequency));
  // A hop shorter than two periods may miss a crest or trough. At 44100 Hz and 60 frames per
  // second a hop is 735 samples: 440 Hz needs 200 and reuses the extremes, 55 Hz needs 1603 and is
  // scanned again. The reported minimum and maximum stay those of the hop.
  if (hop >= twoPeriods) {
    peakToPeak = Difference(maxSample, minSample);
    return 0;
  }
  std::int32_t lowest = 0;
  std::int32_t highest = 0;
  ScanStretch(x, n, base - twoPeriods / 2, twoPeriods, lowest, highest);
  peakToPeak = Difference(highest, lowest);
  return 0;
}

std::int32_t MeasureHarmonicLevel(const AnalysisParams& params, std::int32_t pitch,
                                  const LevelGroup& levels, const double* sineTable,
                                  const double* windowTable, std::int64_t frame,
                                  double a4Frequency) noexcept {
  const double f0 = CentsFrequency(pitch, a4Frequency);
  // One level, chosen for the fundamental, serves all eight harmonics.
  const int j = SelectLevel(f0, params);
  const LevelView level = ViewLevel(levels, j, params);
  const std::int64_t centre = PitchCentre(params, frame, j);
  double sum = 0.0;
  for (int h = 1; h <= kHarmonicsMeasured; ++h) {
    double C = 0.0;
    double S = 0.0;
    Correlate(params.windowShape, level.samples, level.length, centre, C, S, level.rate,
              static_cast<double>(h) * f0, sineTable, windowTable);
    // Magnitudes are added, not powers, so the level grows linearly with the signal: eight
    // magnitudes of 1000 give 16000.
    sum += std::sqrt(C * C + S * S);
  }
  // 2 * sum is at least 0 (NaN gives 0), so only the upper limit 65535 acts.
  return core::SaturateCast<std::uint16_t>(core::SaturateFromDouble<std::int32_t>(2.0 * sum));
}

int TrackPlanePitch(const AnalysisParams& params, PlanePitch& result, const std::uint16_t* plane,
                    const LevelGroup& levels, const double* sineTable, const double* windowTable,
                    std::int64_t frame, double a4Frequency, std::int32_t* semitoneWork) noexcept {
  std::int32_t code = 1;
  const std::int32_t peak =
      FindHarmonicPeak(params.binsPerSemitone, plane, params.semitoneCount, code, semitoneWork);
  // The strongest of fundamental, octave and double octave is refined.
  const std::int32_t shift = code == 2 ? kOctaveCents : code == 4 ? 2 * kOctaveCents : 0;
  // For peak 40, lowestNote 21 and code 2 this is 6100 + 1200 = 7300.
  const std::int32_t p0 =
      core::SaturateCast<std::int32_t>((std::int64_t{peak} + params.lowestNote) * 100 + shift);
  // The search runs on the strongest partial, and the shift then returns to the fundamental: 7304
  // becomes 6104. The period comparison needs the fundamental, because its lag counts whole
  // periods of it.
  const std::int32_t p1 =
      RefinePitchSpectral(params, levels, sineTable, windowTable, p0, frame, a4Frequency) - shift;
  const std::int32_t p2 = RefinePitchPeriod(params, levels, p1, frame, a4Frequency);
  result.pitchCents = p2;
  MeasureAmplitude(params, p2, levels, frame, result.minSample, result.maxSample, result.peakToPeak,
                   a4Frequency);
  result.harmonicLevel =
      MeasureHarmonicLevel(params, p2, levels, sineTable, windowTable, frame, a4Frequency);
  return 0;
}

int TrackFramePitch(const AnalysisParams& params, PitchFrame& pitch, const std::uint16_t* frame,
                    const OctaveLevels& levels, const double* sineTable, const double* windowTable,
                    std::int64_t frameIndex, double a4Frequency,
                    std::int32_t* semitoneWork) noexcept {
  const std::int32_t flags = params.flags;
  const std::size_t binCount = BinCount(params);
  // With no bin there is no plane to read.
  if ((flags & ANA_PITCH) == 0 || binCount == 0) return 0;
  // Mono input has only left levels; every plane holds the left channel.
  const bool stereo = params.channels == 2;
  struct Row {
    std::int32_t flag;
    int plane;
    const LevelGroup* levels;
  };
  // The side and mid pointers may lead to absent buffers when their flags are clear; a row is
  // followed only if its flag is set.
  const Row rows[] = {
      {ANA_SIDE, kSidePlane, stereo ? &levels.side : &levels.left},
      {ANA_MID, kMidPlane, stereo ? &levels.mid : &levels.left},
      {ANA_LEFT, kLeftPlane, &levels.left},
      {ANA_RIGHT, kRightPlane, stereo ? &levels.right : &levels.left},
  };
  auto track = [&](int q, const LevelGroup& group) {
    TrackPlanePitch(params, pitch.planes[q], frame + static_cast<std::size_t>(q) * binCount, group,
                    sineTable, windowTable, frameIndex, a4Frequency, semitoneWork);
  };
  for (const Row& row : rows) {
    if ((flags & row.flag) != 0) track(row.plane, *row.levels);
  }
  // Mix comes after the rows because the copy needs the mid record already written in this call.
  if ((flags & ANA_MIX) != 0) {
    if ((flags & ANA_MID) != 0) {
      pitch.planes[kMixPlane] = pitch.planes[kMidPlane];
    } else {
      // LoadOctaveLevels fills the mid levels for ANA_MIX alone as well, so they are present
      // without ANA_MID.
      track(kMixPlane, stereo ? levels.mid : levels.left);
    }
  }
  return 0;
}

}  // namespace korimbal::analysis
