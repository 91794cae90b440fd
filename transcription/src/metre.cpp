#include "metre.h"

#include <algorithm>
#include <cmath>

#include "tempo_stage.h"
#include "tuning_tmp.h"

namespace korimbal::transcription {
namespace {

// How the features weigh in the accent of a beat.
const double kOnsetWeight = Tune("mon", 0.5);
const double kBassWeight = Tune("mbass", 1.0);
const double kHarmonyWeight = Tune("mharm", 1.5);
// A small preference for the common metres where the evidence is even.
const double kMetreBias[7] = {0, 0, Tune("b2", 0), Tune("b3", 0), Tune("b4", 0.05), Tune("b5", -0.05), Tune("b6", 0)};
constexpr int kMetres[] = {2, 3, 4, 5, 6};
// Frames either side of a beat where its onset is looked for.
constexpr int kReachFrames = 4;

double Around(const std::vector<double>& envelope, double seconds) {
  const auto centre = static_cast<long>(std::lround(seconds * kEnvelopeRate));
  double best = 0;
  for (long f = centre - kReachFrames; f <= centre + kReachFrames; ++f) {
    if (f >= 0 && f < static_cast<long>(envelope.size())) best = std::max(best, envelope[static_cast<size_t>(f)]);
  }
  return best;
}

double Cosine(const std::array<double, 12>& a, const std::array<double, 12>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < 12; ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 1;
}

// Values as deviations from their mean in units of their spread.
std::vector<double> Standardised(const std::vector<double>& values) {
  if (values.empty()) return {};
  double mean = 0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  double square = 0;
  for (double v : values) square += (v - mean) * (v - mean);
  const double deviation = std::sqrt(square / static_cast<double>(values.size()));
  std::vector<double> out(values.size());
  for (size_t i = 0; i < values.size(); ++i) out[i] = deviation > 0 ? (values[i] - mean) / deviation : 0;
  return out;
}

}  // namespace

BeatFeatures FeaturesAtBeats(const std::vector<double>& beats, const std::vector<double>& envelope,
                             const std::vector<double>& bass,
                             const std::vector<std::array<double, 12>>& profiles) {
  BeatFeatures f;
  for (size_t k = 0; k < beats.size(); ++k) {
    f.onset.push_back(Around(envelope, beats[k]));
    f.bass.push_back(Around(bass, beats[k]));
    // profiles[k] is the interval from beat k to the next.
    const bool both = k > 0 && k < profiles.size();
    f.harmony.push_back(both ? 1 - Cosine(profiles[k - 1], profiles[k]) : 0);
  }
  return f;
}

Metre EstimateMetre(const BeatFeatures& features) {
  const std::vector<double> onset = Standardised(features.onset);
  const std::vector<double> bass = Standardised(features.bass);
  const std::vector<double> harmony = Standardised(features.harmony);
  const size_t n = onset.size();
  std::vector<double> accent(n);
  for (size_t k = 0; k < n; ++k) {
    accent[k] = kOnsetWeight * onset[k] + kBassWeight * bass[k] + kHarmonyWeight * harmony[k];
  }
  Metre best;
  double bestScore = -1e300;
  for (int m : kMetres) {
    if (n < static_cast<size_t>(2 * m)) continue;
    for (int phase = 0; phase < m; ++phase) {
      double down = 0, other = 0;
      size_t downs = 0, others = 0;
      for (size_t k = 0; k < n; ++k) {
        if (static_cast<int>(k % static_cast<size_t>(m)) == phase) {
          down += accent[k];
          ++downs;
        } else {
          other += accent[k];
          ++others;
        }
      }
      const double score = down / static_cast<double>(downs) - other / static_cast<double>(others) +
                           kMetreBias[m];
      if (score > bestScore) {
        bestScore = score;
        best = Metre{m, phase};
      }
    }
  }
  return best;
}

}  // namespace korimbal::transcription
