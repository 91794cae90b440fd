/*
 * Estimates tempo by correlating the onset curve with sinusoids at each candidate tempo, reading
 * sine and cosine from tables built once per call. The strongest candidate supplies both the tempo
 * and the beat phase. That phase becomes a beat grid in seconds, the samples are sorted into four
 * beat groups on the grid, and the winning group fixes the first downbeat. No state survives a
 * call.
 */
#include "tempo/tempo_estimation.h"

#include <cmath>
#include <cstddef>
#include <numbers>

#include "core/saturate.h"
#include "core/scratch_buffer.h"

namespace korimbal::tempo {
namespace {

// The tables' own constants: 2*pi as written and 1/4096.
constexpr double kTableTwoPi = 6.28318530717958;
constexpr double kInverseTableSize = 0.000244140625;
// 2*pi everywhere else.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

}  // namespace

void BuildTables(double* sine, double* cosine) noexcept {
  for (std::int32_t k = 0; k < kTableSize; ++k) {
    const double angle = kTableTwoPi * k * kInverseTableSize;
    sine[k] = std::sin(angle);
    cosine[k] = std::cos(angle);
  }
}

// The beat index advances at half the speed of the other, so it needs 13 bits of the phase. For
// phi = 10000.7, s is 10000 mod 8192 = 1808, giving a double-rate index of 1808 and a beat index
// of 904.
TableIndex PhaseIndex(double phi) noexcept {
  // Both indices follow from trunc(phi) mod 8192. Below 2^63 the truncation
  // fits in 64 bits; above it fmod reduces the double exactly.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  std::uint32_t s = 0;
  if (phi < kTwoTo63) {
    s = static_cast<std::uint32_t>(static_cast<std::uint64_t>(phi) & 8191u);
  } else {
    s = static_cast<std::uint32_t>(std::fmod(phi, 8192.0));
  }
  return TableIndex{s & 4095u, s >> 1};
}

FourierSums ScanTempo(const std::int32_t* onset, std::int32_t sampleCount,
                      std::int32_t samplesPerSecond, double tempo, const double* sine,
                      const double* cosine) noexcept {
  // Table distance per sample of a sinusoid at twice the beat frequency.
  const double step = 4096.0 * tempo / (30.0 * samplesPerSecond);
  FourierSums sums{0.0, 0.0, 0.0, 0.0};
  double phi = 0.0;
  for (std::int32_t j = 0; j < sampleCount; ++j) {
    const double x = onset[j];
    const TableIndex index = PhaseIndex(phi);
    sums.beatSin += x * sine[index.beat];
    sums.beatCos += x * cosine[index.beat];
    sums.doubleSin += x * sine[index.doubleRate];
    sums.doubleCos += x * cosine[index.doubleRate];
    // At 120 bpm and 100 samples per second the step is 163.84, so the double-rate index goes
    // round the table in 25 samples and the beat index in 50, which is one beat of 0.5 s.
    phi += step;
  }
  return sums;
}

double BeatGridOffset(double phase, double bestTempo, std::int32_t samplesPerSecond) noexcept {
  // Moving the phase to 0 .. 2*pi places the grid start at or before time 0, ahead of the fixed
  // delay. At 120 bpm a phase of -pi/2 becomes 3*pi/2 and gives -0.375 s.
  if (phase < 0.0) phase += kTwoPi;
  const double period = 60.0 / bestTempo;
  // The beats that the phase implies, one onset sample plus 30 ms later.
  return -period * phase / kTwoPi + 1.0 / samplesPerSecond + 0.03;
}

std::int32_t DownbeatGroup(const std::int32_t* onset, std::int32_t sampleCount,
                           std::int32_t samplesPerSecond, double off0, double period) noexcept {
  std::int64_t sum[4] = {0, 0, 0, 0};
  std::int64_t count[4] = {0, 0, 0, 0};
  for (std::int32_t j = 0; j < sampleCount; ++j) {
    const double u = (static_cast<double>(j) / samplesPerSecond - off0) / period;
    // Nearest beat number modulo 4, exact for any magnitude of u.
    double beat = std::fmod(std::floor(u + 0.5), 4.0);
    // fmod keeps the sign of its first argument: u = -1.2 rounds to beat -1, which must become
    // group 3 before it serves as an index.
    if (beat < 0.0) beat += 4.0;
    const auto g = static_cast<std::size_t>(beat);
    sum[g] += onset[j];
    count[g] += 1;
  }
  double m[4];
  for (std::size_t g = 0; g < 4; ++g) {
    m[g] = count[g] == 0 ? 0.0 : static_cast<double>(sum[g] / count[g]);
  }
  std::int32_t choice = 0;
  double best = 0.0;
  for (std::size_t g = 0; g < 4; ++g) {
    // The weights sum to zero, so an even level scores nothing. A group gains from the beat two
    // away and loses from its neighbours: levels 8, 2, 4, 2 score 7 for group 0 and 5 for group 2.
    const double score =
        m[g] - 0.75 * m[(g + 1) % 4] + 0.5 * m[(g + 2) % 4] - 0.75 * m[(g + 3) % 4];
    // Group 0 is the default; a later group must beat both its score and zero.
    if (g == 0) {
      best = score > 0.0 ? score : 0.0;
    } else if (score > best) {
      best = score;
      choice = static_cast<std::int32_t>(g);
    }
  }
  return choice;
}

std::int32_t dfttempo_awd(double* tempoCurve, const std::int32_t* onset,
                          std::int32_t sampleCount, std::int32_t samplesPerSecond,
                          std::int32_t tempoHint, double* bestTempo,
                          std::int32_t* firstDownbeatMs) noexcept {
  // R below 1 divides by zero; a negative hint scans tempos of 0 or below.
  if (samplesPerSecond < 1 || tempoHint < 0) return -1;
  core::ScratchBuffer<double> tables(2 * static_cast<std::size_t>(kTableSize));
  if (!tables.ok()) return -1;
  double* sine = tables.data();
  double* cosine = sine + kTableSize;
  BuildTables(sine, cosine);

  const bool fullScan = tempoHint == 0;
  const std::int32_t candidates = fullScan ? kFullScanCount : kFineScanCount;
  double tempo = fullScan ? 120.0 : static_cast<double>(tempoHint);
  double bestScore = 0.0;
  double bestPhase = 0.0;
  for (std::int32_t d = 0; d < candidates; ++d) {
    // A hint of 120 starts at 119.50 and reaches 120 at d = 50. The smallest hint, 1, starts at
    // 0.50, so the tempo and the phase step stay positive.
    const double T = fullScan ? static_cast<double>(60 + d) : tempoHint + (d - 50) * 0.01;
    const FourierSums s = ScanTempo(onset, sampleCount, samplesPerSecond, T, sine, cosine);
    const double score = std::sqrt(s.beatSin * s.beatSin + s.beatCos * s.beatCos) +
                         0.5 * std::sqrt(s.doubleSin * s.doubleSin + s.doubleCos * s.doubleCos);
    tempoCurve[d] = score;
    // With a silent curve no score exceeds 0, so the preset tempo and phase 0 stand. On a tie the
    // lower tempo wins.
    if (score > bestScore) {
      bestScore = score;
      tempo = T;
      bestPhase = std::atan2(-s.beatSin, s.beatCos);
    }
  }
  const double divisor = bestScore == 0.0 ? 1.0 : bestScore;
  for (std::int32_t d = 0; d < candidates; ++d) tempoCurve[d] /= divisor;

  const double period = 60.0 / tempo;
  const double off0 = BeatGridOffset(bestPhase, tempo, samplesPerSecond);
  const std::int32_t group = DownbeatGroup(onset, sampleCount, samplesPerSecond, off0, period);
  double t = off0 + group * period;
  // One bar is added to a negative time, which keeps the beat group. At 120 bpm, -0.335 s becomes
  // 1.665 s.
  if (t < 0.0) t += 4.0 * period;

  if (bestTempo != nullptr) *bestTempo = tempo;
  if (firstDownbeatMs != nullptr) *firstDownbeatMs = core::SaturateFromDouble<std::int32_t>(1000.0 * t);
  return 0;
}

}  // namespace korimbal::tempo
