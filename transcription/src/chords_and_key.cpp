#include "chords_and_key.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korimbal::transcription {
namespace {

std::vector<ChordTemplate> BuildVocabulary() {
  struct Quality {
    const char* name;
    std::vector<int> intervals;
  };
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
  return kNames[((pitchClass % 12) + 12) % 12];
}

std::string ChordTemplate::Label() const { return PitchClassName(root) + ":" + quality; }

const std::vector<ChordTemplate>& ChordVocabulary() {
  static const std::vector<ChordTemplate> vocabulary = BuildVocabulary();
  return vocabulary;
}

std::string Key::Label() const { return PitchClassName(tonic) + (minor ? ":min" : ":maj"); }

std::string Key::Name() const { return PitchClassName(tonic) + (minor ? " minor" : " major"); }

int Key::MajorTonic() const { return minor ? (tonic + 3) % 12 : tonic; }

ChordScorer::ChordScorer(int firstClass, const Key& key, int diatonicBonusPercent) {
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

namespace {

// A frame's time range in frames, as AnlChord1's callers read seconds.
std::int32_t FrameAt(double seconds, std::int32_t fps) {
  return static_cast<std::int32_t>(std::max(0.0, seconds) * fps);
}

// AnlChord1's own saturations: a double term truncated toward zero into the
// int32 range (NaN 0), a 64-bit sum limited to it.
std::int32_t TermOf(double value) {
  if (std::isnan(value)) return 0;
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (value >= 2147483648.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

std::int32_t Limited(std::int64_t sum) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

ChordStage::ChordStage(const AnalysisParams& params, double seconds)
    : p_(params),
      semitones_(std::min(params.semitoneCount, 1024)),
      keyFrames_(std::min<std::int32_t>(params.frameCount, static_cast<std::int32_t>(seconds * params.framesPerSecond))),
      work_(static_cast<size_t>(1024 + semitones_)),
      octaveWeights_(static_cast<size_t>((params.lowestNote + params.semitoneCount) / 12 + 1), 1.0),
      energy_(static_cast<size_t>(semitones_), 0.0) {
  cp_.semitoneCount = semitones_;
  cp_.frameStride = params.semitoneCount * params.binsPerSemitone;
  cp_.lowestNote = params.lowestNote;
  cp_.binsPerSemitone = params.binsPerSemitone;
  offsets_.reserve(static_cast<size_t>(std::max(0, params.frameCount)) + 1);
  offsets_.push_back(0);
}

void ChordStage::Frame(std::int32_t frame, const std::uint16_t* row) {
  cp_.spectrumBase = row;
  std::array<std::int32_t, 12> profile{};
  AnlChord1(0, &cp_, profile.data(), work_.data(), octaveWeights_.data(), 0, 1, 0);
  // work holds the frame's peak-picked values (at most the frame's own
  // 16-bit levels) and, from 1024 on, its energies (0 + the frame's).
  for (int i = 0; i < semitones_; ++i) {
    const double peak = work_[static_cast<size_t>(i)];
    if (peak != 0) {
      peakSemitones_.push_back(static_cast<std::uint8_t>(i));
      peakValues_.push_back(static_cast<std::uint16_t>(peak));
    }
  }
  offsets_.push_back(static_cast<std::uint32_t>(peakValues_.size()));
  if (frame < keyFrames_) {
    for (int i = 0; i < semitones_; ++i) energy_[static_cast<size_t>(i)] += work_[static_cast<size_t>(1024 + i)];
  }
}

std::array<std::int32_t, 12> ChordStage::Profile(std::int32_t first, std::int32_t end) {
  std::array<std::int32_t, 12> profile{};
  const std::int32_t count = std::max(0, end - first);
  // The range's peak-picked semitones as a plane of one value a semitone.
  std::vector<std::uint16_t> plane(static_cast<size_t>(count) * static_cast<size_t>(semitones_), 0);
  for (std::int32_t k = 0; k < count; ++k) {
    const auto f = static_cast<size_t>(first + k);
    for (std::uint32_t e = offsets_[f]; e < offsets_[f + 1]; ++e) {
      plane[static_cast<size_t>(k) * static_cast<size_t>(semitones_) + peakSemitones_[e]] = peakValues_[e];
    }
  }
  ChordParams cp = cp_;
  cp.frameStride = semitones_;
  cp.binsPerSemitone = 1;
  cp.spectrumBase = plane.data();
  AnlChord1(0, &cp, profile.data(), work_.data(), octaveWeights_.data(), 0, count, 0);
  return profile;
}

std::array<double, 12> ChordStage::ByPitchClass(const std::array<std::int32_t, 12>& profile) const {
  const int firstClass = ((p_.lowestNote % 12) + 12) % 12;
  std::array<double, 12> classes{};
  for (int i = 0; i < 12; ++i) {
    classes[static_cast<size_t>((firstClass + i) % 12)] = profile[static_cast<size_t>(i)];
  }
  return classes;
}

std::array<std::int32_t, 12> ChordStage::KeyProfile() const {
  // From the energies summed in AnlChord1's order: each semitone's frame
  // average, weighted by its octave (all 1), truncated, summed per class in
  // 64 bits and limited.
  std::array<std::int32_t, 12> profile{};
  if (keyFrames_ <= 0) return profile;
  std::int64_t sums[12] = {};
  const auto frames = static_cast<double>(keyFrames_);
  for (int i = 0; i < semitones_; ++i) {
    const double weight = octaveWeights_[static_cast<size_t>((p_.lowestNote + i) / 12)];
    sums[i % 12] += TermOf(weight * energy_[static_cast<size_t>(i)] / frames);
  }
  for (int k = 0; k < 12; ++k) profile[static_cast<size_t>(k)] = Limited(sums[k]);
  return profile;
}

void ChordStage::FindKey() {
  if (keyFound_) return;
  keyFound_ = true;
  key_ = EstimateKey(ByPitchClass(KeyProfile()), &keyCorrelation_);
}

const Key& ChordStage::key() {
  FindKey();
  return key_;
}

double ChordStage::keyCorrelation() {
  FindKey();
  return keyCorrelation_;
}

std::vector<ChordSpan> ChordStage::ChordsPerBar(const BeatGrid& grid, double seconds) {
  const ChordScorer scorer(((p_.lowestNote % 12) + 12) % 12, key(), kDiatonicBonusPercent);
  std::vector<ChordSpan> chords;
  for (auto [start, end] : grid.Bars(seconds)) {
    const std::int32_t first = FrameAt(start, p_.framesPerSecond);
    const std::int32_t last = std::min<std::int32_t>(p_.frameCount, static_cast<std::int32_t>(end * p_.framesPerSecond));
    chords.push_back(ChordSpan{start, end, scorer.BestLabel(Profile(first, last))});
  }
  return chords;
}

}  // namespace korimbal::transcription
