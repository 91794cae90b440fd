#include "metre.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "tempo_stage.h"

namespace korimbal::transcription {
namespace {

// How the features weigh in the accent of a beat.
constexpr double kOnsetWeight = 0.1;
constexpr double kBassWeight = 1.0;
constexpr double kHarmonyWeight = 0.5;
// Harmony is read below C6: above it lie overtones and the melody's top.
constexpr int kHarmonyBelowNote = 84;
// The harmony before and after a beat spans this many beats.
constexpr size_t kHarmonyBeats = 2;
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

// Pitch-class profiles of the spans between consecutive (ascending) times:
// the sums of the plane's centre bins over the span's frames.
std::vector<std::array<double, 12>> SpanProfiles(const Spectrum& spectrum, const std::vector<double>& times) {
  const AnalysisParams& p = spectrum.params;
  const auto frames = static_cast<size_t>(std::max(0, p.frameCount));
  const auto stride = static_cast<size_t>(p.semitoneCount) * static_cast<size_t>(p.binsPerSemitone);
  const int semitones = std::clamp(kHarmonyBelowNote - p.lowestNote, 0, p.semitoneCount);
  auto frameAt = [&](double t) { return std::min(frames, static_cast<size_t>(std::max(0.0, t * p.framesPerSecond))); };
  std::vector<std::array<double, 12>> profiles;
  for (size_t k = 0; k + 1 < times.size(); ++k) {
    const size_t a = frameAt(times[k]);
    const size_t b = std::min(frames, std::max(a + 1, frameAt(times[k + 1])));
    std::array<double, 12> profile{};
    for (size_t f = a; f < b; ++f) {
      const std::uint16_t* frame = spectrum.plane.data() + f * stride;
      for (int i = 0; i < semitones; ++i) {
        profile[static_cast<size_t>((p.lowestNote + i) % 12)] +=
            frame[static_cast<size_t>(i * p.binsPerSemitone + p.binsPerSemitone / 2)];
      }
    }
    profiles.push_back(profile);
  }
  return profiles;
}

BeatFeatures FeaturesAtBeats(const std::vector<double>& beats, const std::vector<double>& envelope,
                             const std::vector<double>& bass, const Spectrum& spectrum) {
  BeatFeatures f;
  std::vector<double> edges = beats;
  if (beats.size() >= 2) edges.push_back(2 * beats.back() - beats[beats.size() - 2]);
  // profiles[k] is the span from beat k to the next.
  const std::vector<std::array<double, 12>> profiles = SpanProfiles(spectrum, edges);
  for (size_t k = 0; k < beats.size(); ++k) {
    f.onset.push_back(Around(envelope, beats[k]));
    f.bass.push_back(Around(bass, beats[k]));
    std::array<double, 12> before{}, after{};
    for (size_t c = 0; c < 12; ++c) {
      for (size_t d = 1; d <= kHarmonyBeats && d <= k; ++d) before[c] += profiles[k - d][c];
      for (size_t d = 0; d < kHarmonyBeats && k + d < profiles.size(); ++d) after[c] += profiles[k + d][c];
    }
    const bool both = k > 0 && k < profiles.size();
    f.harmony.push_back(both ? 1 - Cosine(before, after) : 0);
  }
  return f;
}

namespace {

// How much more the beats of a phase stand out than the other beats.
double Contrast(const std::vector<double>& accent, int m, int phase) {
  double down = 0, other = 0;
  size_t downs = 0, others = 0;
  for (size_t k = 0; k < accent.size(); ++k) {
    if (static_cast<int>(k % static_cast<size_t>(m)) == phase) {
      down += accent[k];
      ++downs;
    } else {
      other += accent[k];
      ++others;
    }
  }
  return down / static_cast<double>(downs) - other / static_cast<double>(others);
}

}  // namespace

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
      const double score = Contrast(accent, m, phase) + kMetreBias[m];
      if (score > bestScore) {
        bestScore = score;
        best = Metre{m, phase};
      }
    }
  }
  return best;
}

}  // namespace korimbal::transcription
