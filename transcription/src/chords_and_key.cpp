/*
 * Names the key of a recording and a chord for each bar from twelve-value pitch-class profiles of
 * its spectrum. ProfileReader gathers a time range into a profile that starts at the spectrum's
 * lowest pitch class, and ChordScorer turns its templates to that same order once, so that bar
 * profiles need no turning. EstimateKey works by pitch class from C instead, so its input passes
 * through ByPitchClass first. ChordReader finds the key over the whole time range before any
 * chord, because the key decides which chords the scorer favours.
 */
#include "chords_and_key.h"

#include <algorithm>
#include <cmath>

namespace korimbal::transcription {
namespace {

std::vector<ChordTemplate> BuildVocabulary() {
  struct Quality {
    const char* name;
    std::vector<int> intervals;
  };
  // The order here sets the vocabulary's indices, quality * 12 + root (A:min is 12 + 9 = 21), and
  // with them which chord wins a tie.
  const Quality qualities[] = {{"maj", {0, 4, 7}},     {"min", {0, 3, 7}},
                               {"7", {0, 4, 7, 10}},   {"maj7", {0, 4, 7, 11}},
                               {"min7", {0, 3, 7, 10}}};
  std::vector<ChordTemplate> chords;
  for (const Quality& q : qualities) {
    for (int root = 0; root < 12; ++root) {
      ChordTemplate t;
      t.root = root;
      t.quality = q.name;
      t.weights.fill(-1.0);
      for (int step : q.intervals) {
        // Triad tones weigh 4 and seventh-chord tones 3. With triad tones summing to T and a
        // seventh of s, the triad scores 4T - s and the seventh chord 3T + 3s, equal at s = T / 4.
        t.weights[static_cast<size_t>((root + step) % 12)] = 12.0 / static_cast<double>(q.intervals.size());
      }
      chords.push_back(t);
    }
  }
  return chords;
}

// Krumhansl and Kessler's probe-tone ratings of the major and minor keys on C.
constexpr double kMajorProfile[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                      2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr double kMinorProfile[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                      2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Pearson correlation, with the profile turned so that ratings[0] meets the tonic. A silent
// profile has no variance and gives 0 rather than a division by zero.
double Correlation(const std::array<double, 12>& profile, const double* ratings, int tonic) {
  double meanP = 0, meanR = 0;
  for (int i = 0; i < 12; ++i) {
    meanP += profile[static_cast<size_t>(i)] / 12;
    meanR += ratings[i] / 12;
  }
  double sum = 0, normP = 0, normR = 0;
  for (int i = 0; i < 12; ++i) {
    const double p = profile[static_cast<size_t>((tonic + i) % 12)] - meanP;
    const double r = ratings[i] - meanR;
    sum += p * r;
    normP += p * p;
    normR += r * r;
  }
  return normP > 0 ? sum / std::sqrt(normP * normR) : 0;
}

}  // namespace

std::string PitchClassName(int pitchClass) {
  static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                         "F#", "G", "G#", "A", "A#", "B"};
  // The second modulo brings negative classes into range: -1 becomes 11, "B".
  return kNames[((pitchClass % 12) + 12) % 12];
}

std::string ChordTemplate::Label() const { return PitchClassName(root) + ":" + quality; }

const std::vector<ChordTemplate>& ChordVocabulary() {
  static const std::vector<ChordTemplate> vocabulary = BuildVocabulary();
  return vocabulary;
}

std::string Key::Label() const { return PitchClassName(tonic) + (minor ? ":min" : ":maj"); }

std::string Key::Name() const { return PitchClassName(tonic) + (minor ? " minor" : " major"); }

// A minor key gives its relative major, which shares its notes: A minor is (9 + 3) % 12 = 0, C.
int Key::MajorTonic() const { return minor ? (tonic + 3) % 12 : tonic; }

ChordScorer::ChordScorer(int firstClass, const Key& key, int diatonicBonusPercent) {
  // The tonic as a profile index: with firstClass 9 and a major tonic of C, (0 - 9) % 12 + 12 = 3.
  params_.keyTonic = ((key.MajorTonic() - firstClass) % 12 + 12) % 12;
  params_.diatonicBonusPercent = diatonicBonusPercent;
  for (const ChordTemplate& t : ChordVocabulary()) {
    for (int i = 0; i < 12; ++i) {
      templates_.push_back(t.weights[static_cast<size_t>((firstClass + i) % 12)]);
    }
  }
}

std::ptrdiff_t ChordScorer::Best(const std::array<std::int32_t, 12>& profile,
                                 std::int32_t* score) const {
  *score = 0;
  if (*std::max_element(profile.begin(), profile.end()) <= 0) return -1;
  std::vector<std::int32_t> scores(ChordVocabulary().size());
  AnlChord2(&params_, profile.data(), templates_.data(), scores.data(),
            static_cast<std::int32_t>(scores.size()));
  const auto best = std::max_element(scores.begin(), scores.end());
  *score = *best;
  return best - scores.begin();
}

std::string ChordScorer::BestLabel(const std::array<std::int32_t, 12>& profile) const {
  std::int32_t score = 0;
  const std::ptrdiff_t best = Best(profile, &score);
  return best < 0 ? "N" : ChordVocabulary()[static_cast<size_t>(best)].Label();
}

std::int32_t ChordScorer::BestScore(const std::array<std::int32_t, 12>& profile) const {
  std::int32_t score = 0;
  Best(profile, &score);
  return score;
}

Key EstimateKey(const std::array<double, 12>& profile, double* correlation) {
  Key best;
  double bestScore = 0;
  for (int minor = 0; minor < 2; ++minor) {
    for (int tonic = 0; tonic < 12; ++tonic) {
      const double score = Correlation(profile, minor ? kMinorProfile : kMajorProfile, tonic);
      // Starting from 0 with a strict comparison, a key must correlate positively to replace the
      // default, and the earlier key keeps a tie, major before minor.
      if (score > bestScore) {
        bestScore = score;
        best = Key{tonic, minor != 0};
      }
    }
  }
  if (correlation != nullptr) *correlation = bestScore;
  return best;
}

namespace {

// The diatonic bonus of the chord scores, percent of the profile's largest entry.
constexpr int kDiatonicBonusPercent = 10;

}  // namespace

// Keeps a reference to the spectrum's parameters and a pointer into its plane, so the spectrum
// must outlive the reader and its plane must not be reallocated.
ProfileReader::ProfileReader(const Spectrum& spectrum)
    : p_(spectrum.params),
      work_(static_cast<size_t>(1024 + std::min(p_.semitoneCount, 1024))),
      octaveWeights_(static_cast<size_t>((p_.lowestNote + p_.semitoneCount) / 12 + 1), 1.0) {
  cp_.semitoneCount = std::min(p_.semitoneCount, 1024);
  // The stride counts the uncapped semitones, since it must match how the plane is laid out.
  cp_.frameStride = p_.semitoneCount * p_.binsPerSemitone;
  cp_.lowestNote = p_.lowestNote;
  cp_.spectrumBase = spectrum.plane.data();
  cp_.binsPerSemitone = p_.binsPerSemitone;
}

int ProfileReader::firstClass() const { return ((p_.lowestNote % 12) + 12) % 12; }

// Calls share work_, so one reader must not serve two threads at once.
std::array<std::int32_t, 12> ProfileReader::Seconds(double start, double end) {
  const auto first = static_cast<std::int32_t>(std::max(0.0, start) * p_.framesPerSecond);
  const auto last = std::min<std::int32_t>(p_.frameCount, static_cast<std::int32_t>(end * p_.framesPerSecond));
  std::array<std::int32_t, 12> profile{};
  AnlChord1(0, &cp_, profile.data(), work_.data(), octaveWeights_.data(), first, last, 0);
  return profile;
}

std::array<double, 12> ProfileReader::ByPitchClass(const std::array<std::int32_t, 12>& profile) const {
  std::array<double, 12> classes{};
  for (int i = 0; i < 12; ++i) {
    classes[static_cast<size_t>((firstClass() + i) % 12)] = profile[static_cast<size_t>(i)];
  }
  return classes;
}

// The members' declaration order matters: key_ needs reader_, scorer_ needs both, and
// keyCorrelation_ must stand before key_, or its initialiser would overwrite the value EstimateKey
// stores.
ChordReader::ChordReader(const Spectrum& spectrum, double seconds)
    : reader_(spectrum),
      seconds_(seconds),
      key_(EstimateKey(reader_.ByPitchClass(reader_.Seconds(0, seconds)), &keyCorrelation_)),
      scorer_(reader_.firstClass(), key_, kDiatonicBonusPercent) {}

std::vector<ChordSpan> ChordReader::ChordsPerBar(const BeatGrid& grid) {
  std::vector<ChordSpan> chords;
  for (auto [start, end] : grid.Bars()) {
    chords.push_back(ChordSpan{start, end, scorer_.BestLabel(reader_.Seconds(start, end))});
  }
  return chords;
}

}  // namespace korimbal::transcription
