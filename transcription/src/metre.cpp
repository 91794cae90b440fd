#include "metre.h"

#include <algorithm>
#include <cmath>

#include "tempo_stage.h"

namespace korimbal::transcription {
namespace {

// How the features weigh in the accent of a beat.
constexpr double kOnsetWeight = 0.1;
constexpr double kBassWeight = 1.0;
// Preferences where the evidence is about even: for the simple metres over
// their doubles, and for five against the metres it is mistaken for.
constexpr double kMetreBias[7] = {0, 0, 0.1, 0, 0.05, 0.1, 0};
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
                             const std::vector<double>& bass) {
  BeatFeatures f;
  for (double b : beats) {
    f.onset.push_back(Around(envelope, b));
    f.bass.push_back(Around(bass, b));
  }
  return f;
}

Metre EstimateMetre(const BeatFeatures& features) {
  const std::vector<double> onset = Standardised(features.onset);
  const std::vector<double> bass = Standardised(features.bass);
  const size_t n = onset.size();
  std::vector<double> accent(n);
  for (size_t k = 0; k < n; ++k) {
    accent[k] = kOnsetWeight * onset[k] + kBassWeight * bass[k];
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
