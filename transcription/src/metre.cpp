#include "metre.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "metrical_level.h"
#include "tempo_stage.h"

namespace korimbal::transcription {
namespace {

// How the features weigh in the accent of a beat: from the onsets alone,
// or with the notes, whose chords take the place of the spectrum's harmony
// (the low notes' long analysis windows blur where a chord changes).
struct AccentWeights {
  double onset, bass, harmony, chord;
  double bias[7];  // per beats a bar: a preference where the evidence is about even
};
// The simple metres over their doubles, and five against the metres it is
// mistaken for.
constexpr AccentWeights kOnsetsAlone{0.1, 1.0, 0.5, 0, {0, 0, 0.1, 0, 0.05, 0.1, 0}};
constexpr AccentWeights kWithNotes{0.1, 1.0, 0, 0.5, {0, 0, 0.4, 0, 0.45, 0.1, 0}};
// Harmony is read below C6: above it lie overtones and the melody's top.
constexpr int kHarmonyBelowNote = 84;
// The harmony before and after a beat spans this many beats.
constexpr size_t kHarmonyBeats = 2;
constexpr int kMetres[] = {2, 3, 4, 5, 6};
// Frames either side of a beat where its onset is looked for.
constexpr int kReachFrames = 4;
// The notes' chord over this many beats either side of a beat.
constexpr size_t kChordBeats = 2;
// A note sounds from before a beat where it lasts past this after the
// beat's lowest onset; such notes are looked for this far back.
constexpr double kStillSounding = 0.02;
constexpr double kLongestHeld = 4;
// Nested metres are told apart from this many beats on (two bars of six).
constexpr size_t kFewestForNesting = 12;
// A bar of twice 2 or 3 beats rather than one of 2 or 3 where the score is
// above 0: a logistic fit on the beat corpus's tuning part of the constant
// and the weights of the chord share, the low-note share, the small bar's
// ln seconds and the accent step (NestedEvidence). Chords changing halfway
// and a bass on every beat speak for the small bar; short small bars and a
// weak middle for the pair.
struct NestedWeights {
  double constant, chordShare, lowShare, logBar, accentStep;
};
constexpr NestedWeights kNestedTwo{2.26, -2.45, -2.87, -0.48, -1.63};
constexpr NestedWeights kNestedThree{1.54, -1.45, -0.5, -2.55, -1.28};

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

HarmonyStage::HarmonyStage(const AnalysisParams& params)
    : p_(params), semitones_(std::clamp(kHarmonyBelowNote - params.lowestNote, 0, params.semitoneCount)) {
  harmony_.framesPerSecond = params.framesPerSecond;
  harmony_.sums.reserve(static_cast<size_t>(std::max(0, params.frameCount)));
}

void HarmonyStage::Frame(std::int32_t, const std::uint16_t* row) {
  std::array<std::uint32_t, 12> sums{};
  for (int i = 0; i < semitones_; ++i) {
    sums[static_cast<size_t>((p_.lowestNote + i) % 12)] += row[static_cast<size_t>(i * p_.binsPerSemitone + p_.binsPerSemitone / 2)];
  }
  std::array<std::uint8_t, 36> packed{};
  for (size_t c = 0; c < 12; ++c) {
    packed[3 * c] = static_cast<std::uint8_t>(sums[c]);
    packed[3 * c + 1] = static_cast<std::uint8_t>(sums[c] >> 8);
    packed[3 * c + 2] = static_cast<std::uint8_t>(sums[c] >> 16);
  }
  harmony_.sums.push_back(packed);
}

namespace {

// Pitch-class profiles of the spans between consecutive (ascending) times:
// the sums of the harmony frames over the span's frames.
std::vector<std::array<double, 12>> SpanProfiles(const HarmonyFrames& harmony, const std::vector<double>& times) {
  const size_t frames = harmony.frames();
  auto frameAt = [&](double t) {
    return std::min(frames, static_cast<size_t>(std::max(0.0, t * harmony.framesPerSecond)));
  };
  std::vector<std::array<double, 12>> profiles;
  for (size_t k = 0; k + 1 < times.size(); ++k) {
    const size_t a = frameAt(times[k]);
    const size_t b = std::min(frames, std::max(a + 1, frameAt(times[k + 1])));
    std::array<double, 12> profile{};
    for (size_t f = a; f < b; ++f) {
      for (size_t c = 0; c < 12; ++c) profile[c] += harmony.Sum(f, static_cast<int>(c));
    }
    profiles.push_back(profile);
  }
  return profiles;
}

}  // namespace

BeatFeatures FeaturesAtBeats(const std::vector<double>& beats, const std::vector<double>& envelope,
                             const std::vector<double>& bass, const HarmonyFrames& harmony) {
  BeatFeatures f;
  std::vector<double> edges = beats;
  if (beats.size() >= 2) edges.push_back(2 * beats.back() - beats[beats.size() - 2]);
  // profiles[k] is the span from beat k to the next.
  const std::vector<std::array<double, 12>> profiles = SpanProfiles(harmony, edges);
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

// The best fitting major or minor triad of a pitch-class profile: root,
// plus 12 for minor; -1 where nothing sounds.
int Triad(const std::array<double, 12>& profile) {
  int best = -1;
  double bestFit = 0;
  for (int kind = 0; kind < 2; ++kind) {
    for (int root = 0; root < 12; ++root) {
      const int third = kind == 0 ? 4 : 3;
      const double fit = profile[static_cast<size_t>(root)] + profile[static_cast<size_t>((root + third) % 12)] +
                         profile[static_cast<size_t>((root + 7) % 12)];
      if (fit > bestFit) {
        bestFit = fit;
        best = root + 12 * kind;
      }
    }
  }
  return best;
}

}  // namespace

std::vector<double> ChordChangesAtBeats(const std::vector<double>& beats, const std::vector<Note>& notes) {
  std::vector<double> changes(beats.size(), 0.0);
  if (beats.size() < 2) return changes;
  std::vector<double> edges = beats;
  edges.push_back(2 * beats.back() - beats[beats.size() - 2]);
  // spans[k]: the share of the span from beat k to the next that each pitch class sounds.
  std::vector<std::array<double, 12>> spans(beats.size(), std::array<double, 12>{});
  for (const Note& n : notes) {
    auto k = static_cast<size_t>(std::upper_bound(edges.begin(), edges.end(), n.onset) - edges.begin());
    k = k > 0 ? k - 1 : 0;
    for (; k < spans.size() && edges[k] < n.offset; ++k) {
      const double overlap = std::min(n.offset, edges[k + 1]) - std::max(n.onset, edges[k]);
      if (overlap > 0) spans[k][static_cast<size_t>(n.pitch % 12)] += overlap / (edges[k + 1] - edges[k]);
    }
  }
  for (size_t k = 1; k < beats.size(); ++k) {
    std::array<double, 12> before{}, after{};
    for (size_t c = 0; c < 12; ++c) {
      for (size_t d = 1; d <= kChordBeats && d <= k; ++d) before[c] += spans[k - d][c];
      for (size_t d = 0; d < kChordBeats && k + d < spans.size(); ++d) after[c] += spans[k + d][c];
    }
    changes[k] = Triad(before) != Triad(after) ? 1 : 0;
  }
  return changes;
}

std::vector<double> LowNoteOnsets(const std::vector<double>& beats, const std::vector<Note>& notes) {
  std::vector<double> low(beats.size(), 0.0);
  if (beats.size() < 2) return low;
  const double reach = OnsetReach(MedianInterval(beats));
  auto firstFrom = [&](double t) {
    return std::lower_bound(notes.begin(), notes.end(), t, [](const Note& a, double x) { return a.onset < x; });
  };
  for (size_t k = 0; k < beats.size(); ++k) {
    const auto from = firstFrom(beats[k] - reach);
    const auto to = firstFrom(std::nextafter(beats[k] + reach, 1e300));
    if (from == to) continue;
    const auto lowest = std::min_element(from, to, [](const Note& a, const Note& b) { return a.pitch < b.pitch; });
    // Notes sounding from before, within the longest a bass note is held.
    const double at = lowest->onset + kStillSounding;
    const bool below = std::any_of(firstFrom(lowest->onset - kLongestHeld), from, [&](const Note& n) {
      return n.offset > at && n.pitch < lowest->pitch;
    });
    if (!below) low[k] = lowest->velocity / 127.0;
  }
  return low;
}

namespace {

// The evidence for a bar of twice `small` beats over one of `small`: of the
// two phases of the pair, the one with more chord changes is its downbeat.
struct NestedEvidence {
  size_t down = 0;          // phase of the pair's downbeat
  double chordShare = 1;    // the middle's chord changes over the downbeat's
  double lowShare = 1;      // new low notes on the other parity over the downbeat's
  double logBar = 0;        // ln of the small bar's seconds
  double accentStep = 0;    // the accent of the middle less the downbeat's
};

double Share(double part, double whole) { return whole > 0 ? part / whole : 1; }

NestedEvidence Nested(const BeatFeatures& f, const std::vector<double>& accent, int small,
                      int firstDownbeat) {
  NestedEvidence e;
  const auto pair = static_cast<size_t>(2 * small);
  const size_t phases[2] = {static_cast<size_t>(firstDownbeat) % pair,
                            static_cast<size_t>(firstDownbeat + small) % pair};
  const double means[2] = {PhaseMean(f.chord, pair, phases[0]), PhaseMean(f.chord, pair, phases[1])};
  const int top = means[1] > means[0] ? 1 : 0;
  e.down = phases[top];
  const size_t middle = phases[1 - top];
  e.chordShare = Share(means[1 - top], means[top]);
  e.lowShare = Share(PhaseMean(f.lowNote, 2, (e.down + 1) % 2), PhaseMean(f.lowNote, 2, e.down % 2));
  e.logBar = std::log(std::max(1e-3, small * f.beatSeconds));
  e.accentStep = PhaseMean(accent, pair, middle) - PhaseMean(accent, pair, e.down);
  return e;
}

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
  const bool notes = !features.chord.empty();
  const AccentWeights& w = notes ? kWithNotes : kOnsetsAlone;
  const std::vector<double> onset = Standardised(features.onset);
  const std::vector<double> bass = Standardised(features.bass);
  const std::vector<double> harmony = Standardised(features.harmony);
  const std::vector<double> chord = Standardised(features.chord);
  const size_t n = onset.size();
  std::vector<double> accent(n);
  for (size_t k = 0; k < n; ++k) {
    accent[k] = w.onset * onset[k] + w.bass * bass[k] + w.harmony * harmony[k] + (notes ? w.chord * chord[k] : 0);
  }
  Metre best;
  double bestScore = -1e300;
  for (int m : kMetres) {
    if (n < static_cast<size_t>(2 * m)) continue;
    for (int phase = 0; phase < m; ++phase) {
      const double score = Contrast(accent, m, phase) + w.bias[m];
      if (score > bestScore) {
        bestScore = score;
        best = Metre{m, phase};
      }
    }
  }
  const int m = best.beatsPerBar;
  if (!notes || n < kFewestForNesting || m == 5) return best;
  const int small = m == 4 || m == 6 ? m / 2 : m;
  const NestedEvidence e = Nested(features, accent, small, best.firstDownbeat);
  const NestedWeights& nw = small == 2 ? kNestedTwo : kNestedThree;
  const double score = nw.constant + nw.chordShare * e.chordShare + nw.lowShare * e.lowShare +
                       nw.logBar * e.logBar + nw.accentStep * e.accentStep;
  if (score > 0) return Metre{2 * small, static_cast<int>(e.down)};
  return Metre{small, static_cast<int>(e.down) % small};
}

}  // namespace korimbal::transcription
