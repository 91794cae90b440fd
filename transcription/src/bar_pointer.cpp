#include "bar_pointer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdlib>

#include "beat_tracking.h"
#include "tempo_stage.h"
#include "together.h"

namespace korimbal::transcription {
namespace {
double Tune(const char* name, double fallback) {  // TEMPORARY
  const char* v = std::getenv(name);
  return v ? std::atof(v) : fallback;
}

// The path is decoded at half the activation's rate (50 frames a second).
const int kDecimation = static_cast<int>(Tune("KB_DEC", 2));
const double kDecodedRate = static_cast<double>(BeatModel::kFramesPerSecond) / kDecimation;
// Beat lengths of the tempo states: every whole number of decoded frames
// (at slow tempi a coarser grid would make the faster level fit better).
constexpr double kTempoSpacing = 1.0;
// A beat may move to a tempo state this many states either side.
constexpr int kTempoReach = 2;
// The first this many decoded frames of a beat are where it sounds (a
// longer stretch would ask slow beats for more frames of activation than
// the network gives a beat, and favour faster levels).
const int kBeatRegion = static_cast<int>(Tune("KB_REGION", 1));
constexpr float kLeast = 1e-4f;
// A beat that the network also takes for a downbeat keeps this share of
// its beat probability as the chance of a beat that is no downbeat.
const float kLeastBeatShare = static_cast<float>(Tune("KB_SHARE", 0.1));
// The chance of no beat in a frame is shared among this many frames.
const float kNoBeatDivisor = static_cast<float>(Tune("KB_DIV", 15));
// Tempo prior per beat: log-normal around 120 bpm this wide (in ln), or
// around the hint kHintWidth wide.
constexpr double kPriorCentreBpm = 120;
const double kPriorWidth = Tune("KB_WIDTH", 1.0);
constexpr double kHintWidth = 0.2;
// A beat sits this long after the start of its activation frame.
constexpr double kBeatLeadSeconds = 0.0;
// Beats at the ends of the path weaker than this share of the beats' median
// activation are left out: the path runs on through silence.
constexpr double kWeakEndShare = 0.3;
constexpr int kMetres[] = {2, 3, 4, 5, 6};

double Infinity() { return std::numeric_limits<double>::infinity(); }

// One metre's states: tempo j, beat k of the bar, position p in the beat;
// state base[j] + k * tau[j] + p.
struct Chain {
  int metre = 4;
  std::vector<int> tau, base, region;
  std::vector<float> prior;  // per beat, of tempo j
  std::vector<float> cost;   // (J x (2 R + 1)): moving from tempo j + d - R to tempo j
  int states = 0;
  int J() const { return static_cast<int>(tau.size()); }
};

Chain MakeChain(int metre, const BarPointerOptions& o) {
  Chain c;
  c.metre = metre;
  const int shortest = std::max(2, static_cast<int>(std::floor(60 * kDecodedRate / o.maxBpm)));
  const int longest = std::max(shortest, static_cast<int>(std::ceil(60 * kDecodedRate / o.minBpm)));
  for (int t = shortest; t <= longest; t = std::max(t + 1, static_cast<int>(std::lround(t * kTempoSpacing)))) {
    c.tau.push_back(t);
  }
  const bool hinted = o.bpmHint > 0;
  const double centre = hinted ? o.bpmHint : kPriorCentreBpm, width = hinted ? kHintWidth : kPriorWidth;
  for (int t : c.tau) {
    c.base.push_back(c.states);
    c.states += metre * t;
    c.region.push_back(std::min(t, kBeatRegion));
    const double x = std::log(60 * kDecodedRate / t / centre) / width;
    c.prior.push_back(static_cast<float>(-0.5 * x * x));
  }
  const int J = c.J();
  c.cost.assign(static_cast<std::size_t>(J) * (2 * kTempoReach + 1), -std::numeric_limits<float>::infinity());
  for (int j = 0; j < J; ++j) {
    for (int d = -kTempoReach; d <= kTempoReach; ++d) {
      const int from = j + d;
      if (from < 0 || from >= J) continue;
      const double ratio = static_cast<double>(c.tau[static_cast<std::size_t>(j)]) / c.tau[static_cast<std::size_t>(from)];
      c.cost[static_cast<std::size_t>(j) * (2 * kTempoReach + 1) + static_cast<std::size_t>(d + kTempoReach)] =
          static_cast<float>(-o.tempoChangeCost * std::abs(ratio - 1));
    }
  }
  return c;
}

// Log-probabilities of one decoded frame: no beat, a beat that is no
// downbeat, a downbeat.
struct Observation {
  float none, beat, down;
};

std::vector<Observation> Observe(const BeatActivation& a) {
  const int n = (a.frames + kDecimation - 1) / kDecimation;
  std::vector<Observation> out(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    float b = 0, d = 0;
    for (int f = i * kDecimation; f < std::min(a.frames, (i + 1) * kDecimation); ++f) {
      b = std::max(b, a.beat[static_cast<std::size_t>(f)]);
      d = std::max(d, a.downbeat[static_cast<std::size_t>(f)]);
    }
    d = std::min(d, b);
    out[static_cast<std::size_t>(i)] = {std::log(std::max(kLeast, 1 - b) / kNoBeatDivisor),
                                        std::log(std::max({kLeast, b - d, kLeastBeatShare * b})),
                                        std::log(std::max(kLeast, d))};
  }
  return out;
}

// One frame of the forward pass: `cur` from `prev`; the chosen tempo moves
// at the beats' starts into `pointers` (metre x J values) when given.
void Step(const Chain& c, const std::vector<float>& prev, std::vector<float>& cur, const Observation& o,
          std::int8_t* pointers) {
  const int J = c.J(), m = c.metre;
  for (int j = 0; j < J; ++j) {
    const int tau = c.tau[static_cast<std::size_t>(j)], region = c.region[static_cast<std::size_t>(j)];
    for (int k = 0; k < m; ++k) {
      const int start = c.base[static_cast<std::size_t>(j)] + k * tau;
      const float onset = k == 0 ? o.down : o.beat;
      const float* from = prev.data() + start - 1;
      float* to = cur.data() + start;
      for (int p = 1; p < region; ++p) to[p] = from[p] + onset;
      for (int p = std::max(1, region); p < tau; ++p) to[p] = from[p] + o.none;
      // The beat's start: from the last frame of the beat before, at this
      // tempo or a neighbouring one.
      const int before = (k + m - 1) % m;
      float best = -std::numeric_limits<float>::infinity();
      int arg = 0;
      for (int d = -kTempoReach; d <= kTempoReach; ++d) {
        const int j2 = j + d;
        if (j2 < 0 || j2 >= J) continue;
        const int ft = c.tau[static_cast<std::size_t>(j2)];
        const float v = prev[static_cast<std::size_t>(c.base[static_cast<std::size_t>(j2)] + before * ft + ft - 1)] +
                        c.cost[static_cast<std::size_t>(j) * (2 * kTempoReach + 1) + static_cast<std::size_t>(d + kTempoReach)];
        if (v > best) {
          best = v;
          arg = d;
        }
      }
      cur[static_cast<std::size_t>(start)] = best + c.prior[static_cast<std::size_t>(j)] + onset;
      if (pointers != nullptr) pointers[k * J + j] = static_cast<std::int8_t>(arg);
    }
  }
}

void Initial(const Chain& c, std::vector<float>& scores, const Observation& o) {
  scores.assign(static_cast<std::size_t>(c.states), 0.0f);
  for (int j = 0; j < c.J(); ++j) {
    const int tau = c.tau[static_cast<std::size_t>(j)];
    for (int k = 0; k < c.metre; ++k) {
      for (int p = 0; p < tau; ++p) {
        const bool onset = p < c.region[static_cast<std::size_t>(j)];
        scores[static_cast<std::size_t>(c.base[static_cast<std::size_t>(j)] + k * tau + p)] =
            onset ? (k == 0 ? o.down : o.beat) : o.none;
      }
    }
  }
}

// Subtracts the best score from every score; returns it.
double Rebase(std::vector<float>& scores) {
  const float best = *std::max_element(scores.begin(), scores.end());
  for (float& v : scores) v -= best;
  return best;
}

struct ChainPath {
  double score = -Infinity();
  std::vector<int> beatFrames;  // decoded frames where a beat starts
  int firstDownbeat = 0;        // index into beatFrames
};

// The Viterbi path of one chain with its scores kept at checkpoints only:
// checkpoint g holds the scores of frame g K - 1, from which the
// back-pointers of frames g K .. (g + 1) K - 1 are computed again.
ChainPath DecodeChain(const Chain& c, const std::vector<Observation>& obs, int K) {
  ChainPath out;
  const int n = static_cast<int>(obs.size());
  if (n == 0 || c.states == 0) return out;
  K = std::max(16, K);
  const int segments = (n + K - 1) / K;
  std::vector<std::vector<float>> checkpoints(static_cast<std::size_t>(segments));
  std::vector<float> prev, cur(static_cast<std::size_t>(c.states));
  Initial(c, prev, obs[0]);
  const int J = c.J();
  const auto row = static_cast<std::size_t>(c.metre * J);
  // The last stretch's back-pointers are kept on the way: it is the first
  // the backtracking needs (and, for a recording of one stretch, the only one).
  std::vector<std::int8_t> pointers(static_cast<std::size_t>(K) * row);
  const int lastFirst = (segments - 1) * K;
  double rebased = 0;
  for (int t = 1; t < n; ++t) {
    if (t % K == 0) {
      // Scores as differences from the best, so that floats keep their
      // precision through a long recording; the same frames in both passes.
      rebased += Rebase(prev);
      checkpoints[static_cast<std::size_t>(t / K)] = prev;
    }
    Step(c, prev, cur, obs[static_cast<std::size_t>(t)],
         t >= lastFirst ? pointers.data() + static_cast<std::size_t>(t - lastFirst) * row : nullptr);
    std::swap(prev, cur);
  }
  const auto last = static_cast<int>(std::max_element(prev.begin(), prev.end()) - prev.begin());
  out.score = (prev[static_cast<std::size_t>(last)] + rebased) / n;
  // The state's tempo, beat and position.
  int j = static_cast<int>(std::upper_bound(c.base.begin(), c.base.end(), last) - c.base.begin()) - 1;
  int k = (last - c.base[static_cast<std::size_t>(j)]) / c.tau[static_cast<std::size_t>(j)];
  int p = (last - c.base[static_cast<std::size_t>(j)]) % c.tau[static_cast<std::size_t>(j)];
  std::vector<std::pair<int, bool>> beats;  // frame, downbeat; latest first
  for (int g = segments - 1; g >= 0; --g) {
    const int first = g * K, end = std::min(n, first + K);
    if (g < segments - 1) {
      if (g == 0) {
        Initial(c, prev, obs[0]);
      } else {
        prev = checkpoints[static_cast<std::size_t>(g)];
      }
      for (int t = std::max(1, first); t < end; ++t) {
        Step(c, prev, cur, obs[static_cast<std::size_t>(t)], pointers.data() + static_cast<std::size_t>(t - first) * row);
        std::swap(prev, cur);
      }
    }
    checkpoints[static_cast<std::size_t>(g)].clear();
    checkpoints[static_cast<std::size_t>(g)].shrink_to_fit();
    for (int t = end - 1; t >= first; --t) {
      if (p == 0) beats.emplace_back(t, k == 0);
      if (t == 0) break;
      if (p > 0) {
        --p;
        continue;
      }
      const int d = pointers[static_cast<std::size_t>(t - first) * row + static_cast<std::size_t>(k * J + j)];
      j += d;
      k = (k + c.metre - 1) % c.metre;
      p = c.tau[static_cast<std::size_t>(j)] - 1;
    }
  }
  std::reverse(beats.begin(), beats.end());
  out.firstDownbeat = -1;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    out.beatFrames.push_back(beats[i].first);
    if (out.firstDownbeat < 0 && beats[i].second) out.firstDownbeat = static_cast<int>(i);
  }
  if (out.firstDownbeat < 0) out.firstDownbeat = 0;
  return out;
}

// A decoded frame's beat at the activation's rate: the strongest frame
// within kPeakReach of its frames, moved between frames to the peak of a
// parabola through it and its neighbours.
constexpr int kPeakReach = 2;

double BeatSeconds(const BeatActivation& a, int decoded, float& strength) {
  const int lo = std::max(0, decoded * kDecimation - kPeakReach);
  const int hi = std::min(a.frames, (decoded + 1) * kDecimation + kPeakReach);
  int f = std::min(decoded * kDecimation, a.frames - 1);
  for (int g = lo; g < hi; ++g) {
    if (a.beat[static_cast<std::size_t>(g)] > a.beat[static_cast<std::size_t>(f)]) f = g;
  }
  strength = a.beat[static_cast<std::size_t>(f)];
  double shift = 0;
  if (f > 0 && f + 1 < a.frames) {
    const double l = a.beat[static_cast<std::size_t>(f - 1)], c = a.beat[static_cast<std::size_t>(f)],
                 r = a.beat[static_cast<std::size_t>(f + 1)];
    const double curve = l - 2 * c + r;
    if (curve < 0) shift = std::clamp(0.5 * (l - r) / curve, -0.5, 0.5);
  }
  return std::max(0.0, (f + shift) / BeatModel::kFramesPerSecond + kBeatLeadSeconds);
}

}  // namespace

BarPointerPath DecodeBarPointer(const BeatActivation& activation, const BarPointerOptions& options, int threads) {
  BarPointerPath out;
  const std::vector<Observation> obs = Observe(activation);
  if (obs.size() < 2) return out;
  constexpr std::size_t kCount = sizeof kMetres / sizeof kMetres[0];
  std::vector<ChainPath> paths(kCount);
  ForEachTogether(threads, kCount, [&](std::size_t i) {
    paths[i] = DecodeChain(MakeChain(kMetres[i], options), obs, options.checkpointFrames);
  });
  std::size_t best = 0;
  for (std::size_t i = 1; i < kCount; ++i) {
    if (paths[i].score > paths[best].score) best = i;
  }
  const ChainPath& path = paths[best];
  out.beatsPerBar = kMetres[best];
  out.score = path.score;
  std::vector<double> seconds;
  std::vector<float> strength;
  for (int f : path.beatFrames) {
    float s = 0;
    seconds.push_back(BeatSeconds(activation, f, s));
    strength.push_back(s);
  }
  // The path's weak ends left out, the first downbeat counted again.
  std::vector<float> sorted = strength;
  if (sorted.empty()) return out;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double weak = kWeakEndShare * sorted[sorted.size() / 2];
  std::size_t from = 0, to = strength.size();
  while (from < to && strength[from] < weak) ++from;
  while (to > from && strength[to - 1] < weak) --to;
  out.beats.assign(seconds.begin() + static_cast<std::ptrdiff_t>(from), seconds.begin() + static_cast<std::ptrdiff_t>(to));
  out.strength.assign(strength.begin() + static_cast<std::ptrdiff_t>(from), strength.begin() + static_cast<std::ptrdiff_t>(to));
  const int m = out.beatsPerBar;
  out.firstDownbeat = ((path.firstDownbeat - static_cast<int>(from)) % m + m) % m;
  return out;
}

BeatGrid ModelBeatGrid(const BeatActivation& activation, const TranscriptionOptions& options) {
  BarPointerOptions o;
  o.tempoChangeCost = Tune("KB_CHANGE", 100);
  o.minBpm = options.minBpm;
  o.maxBpm = options.maxBpm;
  o.bpmHint = options.bpmHint;
  const BarPointerPath path = DecodeBarPointer(activation, o, options.threads);
  BeatGrid grid;
  double mean = 0;
  for (float s : path.strength) mean += s;
  mean = path.strength.empty() ? 0 : mean / static_cast<double>(path.strength.size());
  grid.confidence = std::clamp(mean, 0.0, 1.0);
  // The candidates: the decoded tempo, then the strongest other levels of
  // the activation's periodicity.
  std::vector<double> curve(activation.beat.begin(), activation.beat.end());
  const int maxLag = static_cast<int>(std::ceil(4 * 60.0 * kEnvelopeRate / options.minBpm)) + 2;
  const std::vector<double> ac = Autocorrelation(curve, 0, curve.size(), maxLag);
  const bool beats = path.beats.size() >= 4 && mean >= Tune("KB_GATE", kLeastBeatActivation);
  double tempo = 0;
  if (beats) {
    grid.beats = path.beats;
    grid.beatsPerBar = path.beatsPerBar;
    grid.beatUnit = 4;
    grid.firstDownbeat = path.firstDownbeat;
    tempo = LongestTempo(grid.beats);
    grid.tempo = tempo;
  }
  struct Level {
    double bpm, salience;
  };
  std::vector<Level> levels;
  for (double bpm = options.minBpm; bpm <= options.maxBpm * 1.0000001; bpm *= 1.005) {
    levels.push_back({bpm, PulseSalience(ac, bpm)});
  }
  std::vector<Level> peaks;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const bool left = i == 0 || levels[i].salience >= levels[i - 1].salience;
    const bool right = i + 1 == levels.size() || levels[i].salience > levels[i + 1].salience;
    if (left && right && levels[i].salience > 0) peaks.push_back(levels[i]);
  }
  std::sort(peaks.begin(), peaks.end(), [](const Level& a, const Level& b) { return a.salience > b.salience; });
  const double top = tempo > 0 ? std::max(PulseSalience(ac, tempo), 1e-9) : (peaks.empty() ? 1 : peaks[0].salience);
  if (tempo > 0) grid.candidates.push_back({tempo, 1.0});
  for (const Level& l : peaks) {
    if (grid.candidates.size() == 3) break;
    const bool distinct = std::all_of(grid.candidates.begin(), grid.candidates.end(), [&](const TempoCandidate& c) {
      return std::max(c.bpm, l.bpm) / std::min(c.bpm, l.bpm) > 1.04;
    });
    if (distinct) grid.candidates.push_back({l.bpm, std::min(1.0, l.salience / top)});
  }
  return grid;
}

}  // namespace korimbal::transcription
