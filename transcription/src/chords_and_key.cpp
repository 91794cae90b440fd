/*
 * Turns a spectrum arriving frame by frame into one key for the recording and one chord for each
 * bar. While frames arrive, each is reduced to its packed semitone peaks and to energies added up
 * per semitone. Once all are in, the energies become a pitch-class profile that picks the key, and
 * that key goes into the scorer of the chords. Each bar then unpacks its own frames' peaks,
 * profiles them and takes the best template's label. Profiles count from the spectrum's lowest
 * semitone but keys and templates from C, so several steps here rotate between the two.
 */
#include "chords_and_key.h"

#include "worker_pool.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korimbal::transcription {
namespace {

// The order is part of the result, since ties go to the earlier template: qualities outside, roots
// inside, so a template's index is 12 * quality + root. G:7 is 2 * 12 + 7 = 31.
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
        // The tones of a chord share a total of 12, so a triad's weigh 4 each and a seventh
        // chord's 3. For G:7 the classes 7, 11, 2 and 5 (17 % 12) get 3, and the other eight keep
        // -1.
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

// The Pearson correlation of the profile, read upward from `tonic`, with the ratings: with tonic
// 7, step 4 compares class 11 (B) with the rating of a third above the tonic. Removing the means
// and dividing by the norms makes the result independent of loudness.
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
  // A flat or silent profile has no variance and would divide by zero; it scores 0 instead. The
  // ratings vary, so normR is above 0.
  return normP > 0 ? sum / std::sqrt(normP * normR) : 0;
}

}  // namespace

std::string PitchClassName(int pitchClass) {
  static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                         "F#", "G", "G#", "A", "A#", "B"};
  // Adding 12 before the second remainder keeps negative input in range: -1 gives 11, "B".
  return kNames[((pitchClass % 12) + 12) % 12];
}

std::string ChordTemplate::Label() const { return PitchClassName(root) + ":" + quality; }

const std::vector<ChordTemplate>& ChordVocabulary() {
  // Built on the first call and once only, even if several threads call at the same time; the
  // reference stays valid, so bars can be labelled in parallel.
  static const std::vector<ChordTemplate> vocabulary = BuildVocabulary();
  return vocabulary;
}

std::string Key::Label() const { return PitchClassName(tonic) + (minor ? ":min" : ":maj"); }

std::string Key::Name() const { return PitchClassName(tonic) + (minor ? " minor" : " major"); }

// A minor key shares its notes with the major key three semitones up: A minor (9) gives 12 % 12 =
// 0, C.
int Key::MajorTonic() const { return minor ? (tonic + 3) % 12 : tonic; }

ChordScorer::ChordScorer(int firstClass, const Key& key, int diatonicBonusPercent) {
  // The tonic as a profile index rather than a pitch class. With firstClass 9 (A) and C major, (0
  // - 9) % 12 is -9 in C++, and adding 12 gives 3: C lies three semitones above A.
  params_.keyTonic = ((key.MajorTonic() - firstClass) % 12 + 12) % 12;
  params_.diatonicBonusPercent = diatonicBonusPercent;
  for (const ChordTemplate& t : ChordVocabulary()) {
    for (int i = 0; i < 12; ++i) {
      // Each template is rotated the same way, 12 weights after another in vocabulary order, so
      // that a score's position is also the template's index.
      templates_.push_back(t.weights[static_cast<size_t>((firstClass + i) % 12)]);
    }
  }
}

std::ptrdiff_t ChordScorer::Best(const std::array<std::int32_t, 12>& profile) const {
  // Some template would come out best even for silence, so this case has to leave before the
  // scoring.
  if (*std::max_element(profile.begin(), profile.end()) <= 0) return -1;
  std::vector<std::int32_t> scores(ChordVocabulary().size());
  AnlChord2(&params_, profile.data(), templates_.data(), scores.data(),
            static_cast<std::int32_t>(scores.size()));
  // max_element returns the first of equal maxima, which lets a triad win a tie against a seventh
  // chord.
  return std::max_element(scores.begin(), scores.end()) - scores.begin();
}

std::string ChordScorer::BestLabel(const std::array<std::int32_t, 12>& profile) const {
  const std::ptrdiff_t best = Best(profile);
  return best < 0 ? "N" : ChordVocabulary()[static_cast<size_t>(best)].Label();
}

Key EstimateKey(const std::array<double, 12>& profile, double* correlation) {
  Key best;
  double bestScore = 0;
  for (int minor = 0; minor < 2; ++minor) {
    for (int tonic = 0; tonic < 12; ++tonic) {
      const double score = Correlation(profile, minor ? kMinorProfile : kMajorProfile, tonic);
      // Starting from 0 with a strict comparison, a profile that correlates positively with no key
      // keeps the default key and a correlation of 0. On a tie the major key stays, as the major
      // keys are tried first.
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
  // Truncates, as the end of a bar does in ChordsPerBar, so bars that meet at the same second
  // neither share a frame nor skip one.
  return static_cast<std::int32_t>(std::max(0.0, seconds) * fps);
}

// AnlChord1's own saturations: a double term truncated toward zero into the
// int32 range (NaN 0), a 64-bit sum limited to it.
std::int32_t TermOf(double value) {
  // NaN fails both comparisons below, and casting it or a value outside the range would be
  // undefined, so all three are settled before the cast.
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

// semitones_ sizes work_ and energy_, so it must stay declared before them in the class. The
// octave weights reach the highest semitone's octave: from lowest note 21 with 88 semitones there
// are 109 / 12 + 1 = 10, the last index used being 108 / 12 = 9.
ChordStage::ChordStage(const AnalysisParams& params, double seconds)
    : p_(params),
      semitones_(std::min(params.semitoneCount, 1024)),
      keyFrames_(std::min<std::int32_t>(params.frameCount, static_cast<std::int32_t>(seconds * params.framesPerSecond))),
      work_(static_cast<size_t>(1024 + semitones_)),
      octaveWeights_(static_cast<size_t>((params.lowestNote + params.semitoneCount) / 12 + 1), 1.0),
      energy_(static_cast<size_t>(semitones_), 0.0) {
  cp_.semitoneCount = semitones_;
  // The stride spans the full row of the spectrum, even where the semitones read are capped at
  // 1024.
  cp_.frameStride = params.semitoneCount * params.binsPerSemitone;
  cp_.lowestNote = params.lowestNote;
  cp_.binsPerSemitone = params.binsPerSemitone;
  marks_.reserve(static_cast<size_t>(std::max(0, params.frameCount) / kFramesPerMark + 1));
}

namespace {

// The packing of a frame's peaks: a count byte (255: the count in the two
// bytes after it), then for each a step (semitone - previous - 1, the first
// from -1) of 0 .. 6 and a value below 8191 in one 16-bit word, larger ones
// escaped (7, 8191) to two bytes each after it.
constexpr int kStepBits = 3;
constexpr std::uint32_t kStepEscape = (1u << kStepBits) - 1;
constexpr std::uint32_t kValueEscape = (1u << (16 - kStepBits)) - 1;

}  // namespace

// Frames must come in order from 0 without gaps: marks_ is indexed by frame / kFramesPerMark, and
// the packed bytes carry no frame number. The profile computed here is dropped; only what
// AnlChord1 leaves in work_ is kept.
void ChordStage::Frame(std::int32_t frame, const std::uint16_t* row) {
  cp_.spectrumBase = row;
  std::array<std::int32_t, 12> profile{};
  AnlChord1(0, &cp_, profile.data(), work_.data(), octaveWeights_.data(), 0, 1, 0);
  // work holds the frame's peak-picked values (at most the frame's own
  // 16-bit levels) and, from 1024 on, its energies (0 + the frame's).
  if (frame % kFramesPerMark == 0) marks_.push_back(static_cast<std::uint32_t>(peaks_.size()));
  const std::size_t countAt = peaks_.size();
  peaks_.push_back(0);
  int count = 0, last = -1;
  const auto put16 = [this](std::uint32_t v) {
    peaks_.push_back(static_cast<std::uint8_t>(v & 0xff));
    peaks_.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  for (int i = 0; i < semitones_; ++i) {
    const auto peak = static_cast<std::uint32_t>(work_[static_cast<size_t>(i)]);
    if (peak == 0) continue;
    const auto step = static_cast<std::uint32_t>(i - last - 1);
    // As a first peak, semitone 4 with value 300 has step 4 and packs to 4 * 8192 + 300 = 33068.
    // If semitone 20 with value 9000 follows, its step is 15 and both fields escape: 65535, then
    // 15, then 9000.
    put16((std::min(step, kStepEscape) << (16 - kStepBits)) | std::min(peak, kValueEscape));
    // A step of exactly 7 or a value of exactly 8191 is also written out, because the reader takes
    // those patterns as escapes. Step before value is the order Profile reads them in.
    if (step >= kStepEscape) put16(step);
    if (peak >= kValueEscape) put16(peak);
    last = i;
    ++count;
  }
  // The count in its byte, or 255 and two bytes after it (more than 254
  // semitones of a thousand may peak).
  if (count < 255) {
    peaks_[countAt] = static_cast<std::uint8_t>(count);
  } else {
    peaks_[countAt] = 255;
    const std::uint8_t wide[2] = {static_cast<std::uint8_t>(count & 0xff), static_cast<std::uint8_t>(count >> 8)};
    // Moves only this frame's words; the marks point at count bytes at or before this one and stay
    // right.
    peaks_.insert(peaks_.begin() + static_cast<std::ptrdiff_t>(countAt) + 1, wide, wide + 2);
  }
  if (frame < keyFrames_) {
    for (int i = 0; i < semitones_; ++i) energy_[static_cast<size_t>(i)] += work_[static_cast<size_t>(1024 + i)];
  }
}

// The frames up to `end` must have been received. An empty or reversed range touches neither marks
// nor peaks.
std::array<std::int32_t, 12> ChordStage::Profile(std::int32_t first, std::int32_t end) const {
  std::array<std::int32_t, 12> profile{};
  const std::int32_t count = std::max(0, end - first);
  // The range's peak-picked semitones as a plane of one value a semitone,
  // unpacked from the mark before it.
  std::vector<std::uint16_t> plane(static_cast<size_t>(count) * static_cast<size_t>(semitones_), 0);
  if (count > 0) {
    std::size_t at = marks_[static_cast<size_t>(first / kFramesPerMark)];
    const auto get16 = [&] {
      const std::uint32_t v = peaks_[at] | (std::uint32_t{peaks_[at + 1]} << 8);
      at += 2;
      return v;
    };
    // Frames vary in length, so those between the mark and `first` are decoded just to get past
    // them: for first = 100 reading starts at frame 64, and 64 to 99 are thrown away.
    for (std::int32_t f = first / kFramesPerMark * kFramesPerMark; f < end; ++f) {
      std::uint16_t* row = f >= first ? plane.data() + static_cast<size_t>(f - first) * static_cast<size_t>(semitones_)
                                      : nullptr;
      int n = peaks_[at++];
      if (n == 255) n = static_cast<int>(get16());
      int semitone = -1;
      for (int e = 0; e < n; ++e) {
        const std::uint32_t word = get16();
        std::uint32_t step = word >> (16 - kStepBits), value = word & kValueEscape;
        if (step == kStepEscape) step = get16();
        if (value == kValueEscape) value = get16();
        // Undoes the packing: steps 4 and 15 from -1 lead to semitones 4 and 20. Those passed over
        // keep the plane's 0.
        semitone += static_cast<int>(step) + 1;
        if (row != nullptr) row[semitone] = static_cast<std::uint16_t>(value);
      }
    }
  }
  // A copy, with a work buffer of its own below, since several threads may be here at once; it
  // also replaces the pointer to the last frame's row, which cp_ still holds.
  ChordParams cp = cp_;
  cp.frameStride = semitones_;
  cp.binsPerSemitone = 1;
  cp.spectrumBase = plane.data();
  std::vector<double> work(work_.size());
  AnlChord1(0, &cp, profile.data(), work.data(), octaveWeights_.data(), 0, count, 0);
  return profile;
}

std::array<double, 12> ChordStage::ByPitchClass(const std::array<std::int32_t, 12>& profile) const {
  const int firstClass = ((p_.lowestNote % 12) + 12) % 12;
  std::array<double, 12> classes{};
  for (int i = 0; i < 12; ++i) {
    // With lowest note 21 the first class is 9, so profile index 3 lands on class 0, C.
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
    // Each semitone is truncated before the sum: averages of 2.7 and 3.6 in one class add up to 5,
    // not 6.
    sums[i % 12] += TermOf(weight * energy_[static_cast<size_t>(i)] / frames);
  }
  for (int k = 0; k < 12; ++k) profile[static_cast<size_t>(k)] = Limited(sums[k]);
  return profile;
}

void ChordStage::FindKey() {
  // The key is fixed at the first request; frames added after that would no longer change it.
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

std::vector<ChordSpan> ChordStage::ChordsPerBar(const BeatGrid& grid, double seconds, int threads) {
  // Asking for the key here settles it before the threads start, as FindKey writes members without
  // a lock. The tasks then only read shared state, and each writes its own element of `chords`.
  const ChordScorer scorer(((p_.lowestNote % 12) + 12) % 12, key(), kDiatonicBonusPercent);
  const std::vector<std::pair<double, double>> bars = grid.Bars(seconds);
  std::vector<ChordSpan> chords(bars.size());
  ForEachTogether(threads, bars.size(), [&](std::size_t i) {
    const auto [start, end] = bars[i];
    const std::int32_t first = FrameAt(start, p_.framesPerSecond);
    const std::int32_t last = std::min<std::int32_t>(p_.frameCount, static_cast<std::int32_t>(end * p_.framesPerSecond));
    chords[i] = ChordSpan{start, end, scorer.BestLabel(Profile(first, last))};
  });
  return chords;
}

}  // namespace korimbal::transcription
