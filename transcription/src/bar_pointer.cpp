#include "bar_pointer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "beat_tracking.h"
#include "tempo_stage.h"
#include "worker_pool.h"

namespace korimbal::transcription {
namespace {

// The path is decoded at half the activation's rate (50 frames a second).
constexpr int kDecimation = 2;
constexpr double kDecodedRate = static_cast<double>(BeatModel::kFramesPerSecond) / kDecimation;
// Beat lengths of the tempo states: every whole number of decoded frames
// (at slow tempi a coarser grid would make the faster level fit better).
constexpr double kTempoSpacing = 1.0;
// A beat may move to a tempo state this many states either side.
constexpr int kTempoReach = 2;
constexpr float kLeast = 1e-4f;
// A beat that the network also takes for a downbeat keeps this share of
// its beat probability as the chance of a beat that is no downbeat.
constexpr float kLeastBeatShare = 0.1f;
// The chance of no beat in a frame is shared among this many frames.
constexpr float kNoBeatDivisor = 15;
// Tempo prior per beat: log-normal around the options' priorCentreBpm
// priorWidth wide (in ln), or around the hint kHintWidth wide.
constexpr double kHintWidth = 0.2;
// The network's tempo classes give a prior of their own per stretch of
// kTempoSegment decoded frames (5 s): their mean chances over that stretch
// and the one either side, read at each tempo state, in ln, times the
// options' tempoPriorWeight per beat; no class counts for less than
// kLeastTempo.
constexpr int kTempoSegment = 250;
constexpr float kLeastTempo = 1e-3f;
// A beat sits this long after the start of its activation frame.
constexpr double kBeatLeadSeconds = 0.0;
// Beats at the ends of the path weaker than this share of the beats' median
// activation are left out: the path runs on through silence.
constexpr double kWeakEndShare = 0.3;
// Beats either side of a beat on the line it is moved to.
constexpr std::ptrdiff_t kSmoothBeats = 2;
// ... where its intervals lie within this ratio of each other.
constexpr double kSteadyRatio = 1.1;
constexpr int kMetres[] = {2, 3, 4, 5, 6};

// The metres' costs per beat: of two nested metres that fit alike (2 and
// 4, 3 and 6) the commoner wins; 5 beats a bar needs clear evidence.
// Chosen on the rhythm corpus's validation pieces.
float MetreCost(int metre, const BarPointerOptions& o) {
  switch (metre) {
    case 2:
      return static_cast<float>(o.duplexCost);
    case 6:
      return static_cast<float>(o.sextupleCost);
    case 5:
      return static_cast<float>(o.quintupleCost);
    default:
      return 0.0f;
  }
}

double Infinity() { return std::numeric_limits<double>::infinity(); }

// One metre's states: tempo j, beat k of the bar, position p in the beat;
// state base[j] + k * tau[j] + p.
struct Chain {
  int metre = 4;
  std::vector<int> tau, base;
  std::vector<float> prior;  // per beat, of tempo j: segments x J, the prior of stretch t / kTempoSegment
  std::vector<float> cost;   // (J x (2 R + 1)): moving from tempo j + d - R to tempo j
  int states = 0;
  float beatCost = 0;  // the metre's cost per beat
  int J() const { return static_cast<int>(tau.size()); }
};

// The tempo states' beat lengths, in decoded frames.
std::vector<int> BeatLengths(const BarPointerOptions& o) {
  std::vector<int> tau;
  const int shortest = std::max(2, static_cast<int>(std::floor(60 * kDecodedRate / o.maxBpm)));
  const int longest = std::max(shortest, static_cast<int>(std::ceil(60 * kDecodedRate / o.minBpm)));
  for (int t = shortest; t <= longest; t = std::max(t + 1, static_cast<int>(std::lround(t * kTempoSpacing)))) {
    tau.push_back(t);
  }
  return tau;
}

// The prior per beat of every tempo state in every stretch of kTempoSegment
// decoded frames (segments x J): the log-normal prior (around the hint, if
// any) and the network's tempo classes.
std::vector<float> TempoPrior(const BeatActivation& a, const std::vector<int>& tau, int decodedFrames,
                              const BarPointerOptions& o) {
  const bool hinted = o.bpmHint > 0;
  const double centre = hinted ? o.bpmHint : o.priorCentreBpm, width = hinted ? kHintWidth : o.priorWidth;
  const auto J = tau.size();
  const int segments = std::max(1, (decodedFrames + kTempoSegment - 1) / kTempoSegment);
  std::vector<float> prior(static_cast<std::size_t>(segments) * J);
  const int T = a.tempoClasses;
  const bool classes = T >= 2 && a.highestBpm > a.lowestBpm && o.tempoPriorWeight > 0 &&
                       a.tempo.size() == static_cast<std::size_t>(a.Rows()) * static_cast<std::size_t>(T);
  std::vector<double> mean(static_cast<std::size_t>(std::max(0, T)));
  // Activation rows per decoded stretch.
  const double rowsPerSegment = static_cast<double>(kTempoSegment * kDecimation) / BeatActivation::kStride;
  for (int s = 0; s < segments; ++s) {
    float* row = prior.data() + static_cast<std::size_t>(s) * J;
    for (std::size_t j = 0; j < J; ++j) {
      const double x = std::log(60 * kDecodedRate / tau[j] / centre) / width;
      row[j] = static_cast<float>(-0.5 * x * x);
    }
    if (!classes) continue;
    const int lo = std::max(0, static_cast<int>(std::floor((s - 1) * rowsPerSegment)));
    const int hi = std::min(a.Rows(), static_cast<int>(std::floor((s + 2) * rowsPerSegment)));
    if (hi <= lo) continue;
    std::fill(mean.begin(), mean.end(), 0.0);
    for (int r = lo; r < hi; ++r) {
      const float* p = a.tempo.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(T);
      for (int i = 0; i < T; ++i) mean[static_cast<std::size_t>(i)] += p[i];
    }
    for (double& v : mean) v /= hi - lo;
    const double perClass = std::log(a.highestBpm / a.lowestBpm) / (T - 1);
    for (std::size_t j = 0; j < J; ++j) {
      const double at = std::clamp(std::log(60 * kDecodedRate / tau[j] / a.lowestBpm) / perClass, 0.0, T - 1.0);
      const auto i = std::min(T - 2, static_cast<int>(at));
      const double f = at - i;
      const double p = mean[static_cast<std::size_t>(i)] * (1 - f) + mean[static_cast<std::size_t>(i) + 1] * f;
      row[j] += static_cast<float>(o.tempoPriorWeight * std::log(std::max<double>(kLeastTempo, p)));
    }
  }
  return prior;
}

Chain MakeChain(int metre, const BarPointerOptions& o, const std::vector<int>& tau, const std::vector<float>& prior) {
  Chain c;
  c.metre = metre;
  c.beatCost = MetreCost(metre, o);
  c.tau = tau;
  c.prior = prior;
  for (int t : c.tau) {
    c.base.push_back(c.states);
    c.states += metre * t;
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

// The scores of a chain's states kept as rings: block (j, k), the k-th beat
// at tempo j, has tau[j] slots, and slot t0 mod tau[j] holds the state of
// the beat that started at frame t0 while it lasts. Inside a beat every
// frame adds the same no-beat observation to every state, so a slot holds
// its state's score less the sum A(t) of those observations up to the
// frame: it changes only when a beat starts, and one frame's step is a
// beat start's work for each block, not a state's.
struct Rings {
  std::vector<float> slots;  // c.states values
  std::vector<float> next;   // metre x J: the starts of the frame being stepped
  std::vector<int> slot;     // J: the frame's slot t mod tau[j] of each tempo
};

// Frame t: every block's beat start from the last frame of the beat before
// (slot t mod tau of the block before, as it stood at t - 1), at this tempo
// or a neighbouring one; the chosen tempo moves into `pointers` (metre x J
// values) when given.
void Step(const Chain& c, Rings& r, int t, const Observation& o, std::int8_t* pointers) {
  const int J = c.J(), m = c.metre;
  const float* prior = c.prior.data() + static_cast<std::size_t>(t / kTempoSegment) * static_cast<std::size_t>(J);
  r.next.resize(static_cast<std::size_t>(m * J));
  r.slot.resize(static_cast<std::size_t>(J));
  for (int j = 0; j < J; ++j) r.slot[static_cast<std::size_t>(j)] = t % c.tau[static_cast<std::size_t>(j)];
  for (int k = 0; k < m; ++k) {
    const int before = (k + m - 1) % m;
    // The start's observation, less the no-beat one that A(t) counts.
    const float onset = (k == 0 ? o.down : o.beat) - o.none - c.beatCost;
    for (int j = 0; j < J; ++j) {
      float best = -std::numeric_limits<float>::infinity();
      int arg = 0;
      for (int d = -kTempoReach; d <= kTempoReach; ++d) {
        const int j2 = j + d;
        if (j2 < 0 || j2 >= J) continue;
        const int ft = c.tau[static_cast<std::size_t>(j2)];
        const float v = r.slots[static_cast<std::size_t>(c.base[static_cast<std::size_t>(j2)] + before * ft +
                                                         r.slot[static_cast<std::size_t>(j2)])] +
                        c.cost[static_cast<std::size_t>(j) * (2 * kTempoReach + 1) + static_cast<std::size_t>(d + kTempoReach)];
        if (v > best) {
          best = v;
          arg = d;
        }
      }
      r.next[static_cast<std::size_t>(k * J + j)] = best + prior[j] + onset;
      if (pointers != nullptr) pointers[k * J + j] = static_cast<std::int8_t>(arg);
    }
  }
  for (int k = 0; k < m; ++k) {
    for (int j = 0; j < J; ++j) {
      const int tau = c.tau[static_cast<std::size_t>(j)];
      r.slots[static_cast<std::size_t>(c.base[static_cast<std::size_t>(j)] + k * tau + r.slot[static_cast<std::size_t>(j)])] =
          r.next[static_cast<std::size_t>(k * J + j)];
    }
  }
}

// Frame 0: every state may be where the path begins; a state p frames into
// its beat is slot -p mod tau, and only the beats' starts observe a beat.
void Initial(const Chain& c, Rings& r, const Observation& o) {
  r.slots.assign(static_cast<std::size_t>(c.states), 0.0f);
  for (int j = 0; j < c.J(); ++j) {
    const int tau = c.tau[static_cast<std::size_t>(j)];
    for (int k = 0; k < c.metre; ++k) {
      r.slots[static_cast<std::size_t>(c.base[static_cast<std::size_t>(j)] + k * tau)] =
          (k == 0 ? o.down : o.beat) - o.none - c.beatCost;
    }
  }
}

// Subtracts the best slot from every slot, so that floats keep their
// precision through a long recording; returns it.
double Rebase(std::vector<float>& slots) {
  const float best = *std::max_element(slots.begin(), slots.end());
  for (float& v : slots) v -= best;
  return best;
}

struct ChainPath {
  double score = -Infinity();
  std::vector<int> beatFrames;  // decoded frames where a beat starts
  int firstDownbeat = 0;        // index into beatFrames
};

// The Viterbi path of one chain with its scores kept at checkpoints only:
// checkpoint g holds the rings after frame g K - 1, from which the
// back-pointers of frames g K .. (g + 1) K - 1 are computed again.
ChainPath DecodeChain(const Chain& c, const std::vector<Observation>& obs, int K) {
  ChainPath out;
  const int n = static_cast<int>(obs.size());
  if (n == 0 || c.states == 0) return out;
  K = std::max(16, K);
  const int segments = (n + K - 1) / K;
  const int J = c.J();
  const auto row = static_cast<std::size_t>(c.metre * J);
  std::vector<std::vector<float>> checkpoints(static_cast<std::size_t>(segments));
  Rings r;
  Initial(c, r, obs[0]);
  // The last stretch's back-pointers are kept on the way: it is the first
  // the backtracking needs (and, for a recording of one stretch, the only one).
  std::vector<std::int8_t> pointers(static_cast<std::size_t>(K) * row);
  const int lastFirst = (segments - 1) * K;
  double none = 0;  // A(n - 1), the no-beat observations' sum
  for (int t = 0; t < n; ++t) none += obs[static_cast<std::size_t>(t)].none;
  double rebased = 0;
  for (int t = 1; t < n; ++t) {
    if (t % K == 0) {
      rebased += Rebase(r.slots);
      checkpoints[static_cast<std::size_t>(t / K)] = r.slots;
    }
    Step(c, r, t, obs[static_cast<std::size_t>(t)],
         t >= lastFirst ? pointers.data() + static_cast<std::size_t>(t - lastFirst) * row : nullptr);
  }
  const auto last = static_cast<int>(std::max_element(r.slots.begin(), r.slots.end()) - r.slots.begin());
  out.score = (r.slots[static_cast<std::size_t>(last)] + rebased + none) / n;
  // The best state's tempo, beat, and the frame its beat started.
  int j = static_cast<int>(std::upper_bound(c.base.begin(), c.base.end(), last) - c.base.begin()) - 1;
  const int tau = c.tau[static_cast<std::size_t>(j)];
  int k = (last - c.base[static_cast<std::size_t>(j)]) / tau;
  const int slot = (last - c.base[static_cast<std::size_t>(j)]) % tau;
  // The start t0 <= n - 1 with t0 mod tau = slot, within one beat of the end.
  int start = n - 1 - (((n - 1 - slot) % tau) + tau) % tau;
  std::vector<std::pair<int, bool>> beats;  // frame, downbeat; latest first
  int loaded = segments - 1;                // the stretch whose pointers are in `pointers`
  while (start >= 0) {
    beats.emplace_back(start, k == 0);
    if (start == 0) break;
    while (start < loaded * K) {
      // The stretch before: its pointers computed again from its checkpoint.
      checkpoints[static_cast<std::size_t>(loaded)].clear();
      checkpoints[static_cast<std::size_t>(loaded)].shrink_to_fit();
      --loaded;
      const int first = loaded * K, end = std::min(n, first + K);
      if (loaded == 0) {
        Initial(c, r, obs[0]);
      } else {
        r.slots = checkpoints[static_cast<std::size_t>(loaded)];
      }
      for (int t = std::max(1, first); t < end; ++t) {
        Step(c, r, t, obs[static_cast<std::size_t>(t)], pointers.data() + static_cast<std::size_t>(t - first) * row);
      }
    }
    const int d = pointers[static_cast<std::size_t>(start - loaded * K) * row + static_cast<std::size_t>(k * J + j)];
    j += d;
    k = (k + c.metre - 1) % c.metre;
    start -= c.tau[static_cast<std::size_t>(j)];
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

// Each beat moved onto the least-squares line through it and the
// kSmoothBeats beats either side, where their intervals are steady: a
// frame's rounding and a note played a little early or late leave the beat
// where the pulse is.
std::vector<double> Smoothed(const std::vector<double>& beats) {
  const auto n = static_cast<std::ptrdiff_t>(beats.size());
  if (n < 3) return beats;
  std::vector<double> out(beats.size());
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    const std::ptrdiff_t a = std::max<std::ptrdiff_t>(0, i - kSmoothBeats), b = std::min(n - 1, i + kSmoothBeats);
    // Where the tempo changes inside the window (a step) the beat stays.
    double shortest = std::numeric_limits<double>::infinity(), longest = 0;
    for (std::ptrdiff_t k = a; k < b; ++k) {
      const double d = beats[static_cast<std::size_t>(k + 1)] - beats[static_cast<std::size_t>(k)];
      shortest = std::min(shortest, d);
      longest = std::max(longest, d);
    }
    if (longest > kSteadyRatio * shortest) {
      out[static_cast<std::size_t>(i)] = beats[static_cast<std::size_t>(i)];
      continue;
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::ptrdiff_t k = a; k <= b; ++k) {
      const auto x = static_cast<double>(k - i);
      sx += x;
      sy += beats[static_cast<std::size_t>(k)];
      sxx += x * x;
      sxy += x * beats[static_cast<std::size_t>(k)];
    }
    const auto count = static_cast<double>(b - a + 1);
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    out[static_cast<std::size_t>(i)] = (sy - slope * sx) / count;  // the line at x = 0
  }
  return out;
}

// Up to three tempo candidates, strongest first: the decoded tempo (when
// there is one) with strength 1, then the peaks of the network's tempo
// classes over the whole recording within [minBpm, maxBpm] and more than 4 %
// from those before, each as strong as its chance against the decoded
// tempo's (or the strongest peak's).
std::vector<TempoCandidate> TempoCandidates(const BeatActivation& a, double tempo, double minBpm, double maxBpm) {
  std::vector<TempoCandidate> out;
  if (tempo > 0) out.push_back({tempo, 1.0});
  const int T = a.tempoClasses;
  if (T < 2 || a.tempo.size() != static_cast<std::size_t>(a.Rows()) * static_cast<std::size_t>(T) || a.Rows() == 0) {
    return out;
  }
  std::vector<double> mean(static_cast<std::size_t>(T), 0.0);
  for (int r = 0; r < a.Rows(); ++r) {
    for (int i = 0; i < T; ++i) mean[static_cast<std::size_t>(i)] += a.tempo[static_cast<std::size_t>(r * T + i)];
  }
  const double perClass = std::log(a.highestBpm / a.lowestBpm) / (T - 1);
  struct Peak {
    double bpm, chance;
  };
  std::vector<Peak> peaks;
  for (int i = 0; i < T; ++i) {
    const double v = mean[static_cast<std::size_t>(i)];
    const double left = i > 0 ? mean[static_cast<std::size_t>(i - 1)] : -1;
    const double right = i + 1 < T ? mean[static_cast<std::size_t>(i + 1)] : -1;
    if (!(v >= left && v > right && v > 0)) continue;
    // Between classes: the vertex of the parabola through the peak and its neighbours.
    double shift = 0;
    if (left >= 0 && right >= 0) {
      const double curve = left - 2 * v + right;
      if (curve < 0) shift = std::clamp(0.5 * (left - right) / curve, -0.5, 0.5);
    }
    const double bpm = a.lowestBpm * std::exp((i + shift) * perClass);
    if (bpm >= minBpm && bpm <= maxBpm) peaks.push_back({bpm, v});
  }
  std::sort(peaks.begin(), peaks.end(), [](const Peak& x, const Peak& y) { return x.chance > y.chance; });
  if (peaks.empty()) return out;
  double top = peaks[0].chance;
  if (tempo > 0) {
    const double at = std::clamp(std::log(tempo / a.lowestBpm) / perClass, 0.0, T - 1.0);
    const auto i = std::min(T - 2, static_cast<int>(at));
    top = std::max(1e-9, mean[static_cast<std::size_t>(i)] * (i + 1 - at) + mean[static_cast<std::size_t>(i) + 1] * (at - i));
  }
  for (const Peak& p : peaks) {
    if (out.size() == 3) break;
    const bool distinct = std::all_of(out.begin(), out.end(), [&](const TempoCandidate& c) {
      return std::max(c.bpm, p.bpm) / std::min(c.bpm, p.bpm) > 1.04;
    });
    if (distinct) out.push_back({p.bpm, std::min(1.0, p.chance / top)});
  }
  return out;
}

}  // namespace

BarPointerPath DecodeBarPointer(const BeatActivation& activation, const BarPointerOptions& options, int threads) {
  BarPointerPath out;
  const std::vector<Observation> obs = Observe(activation);
  if (obs.size() < 2) return out;
  constexpr std::size_t kCount = sizeof kMetres / sizeof kMetres[0];
  std::vector<ChainPath> paths(kCount);
  const std::vector<int> tau = BeatLengths(options);
  const std::vector<float> prior = TempoPrior(activation, tau, static_cast<int>(obs.size()), options);
  ForEachTogether(threads, kCount, [&](std::size_t i) {
    paths[i] = DecodeChain(MakeChain(kMetres[i], options, tau, prior), obs, options.checkpointFrames);
  });
  std::size_t best = 0;
  for (std::size_t i = 1; i < kCount; ++i) {
    if (paths[i].score > paths[best].score) best = i;
  }
  const ChainPath& path = paths[best];
  out.beatsPerBar = kMetres[best];
  // Compound where the network says so over the path's span, in bars of 2, 3 or 4 beats.
  if (!activation.compound.empty() && !path.beatFrames.empty() && out.beatsPerBar <= 4) {
    const int rows = activation.Rows();
    const int lo = std::clamp(path.beatFrames.front() * kDecimation / BeatActivation::kStride, 0, rows - 1);
    const int hi = std::clamp(path.beatFrames.back() * kDecimation / BeatActivation::kStride + 1, lo + 1, rows);
    double sum = 0;
    for (int r = lo; r < hi; ++r) sum += activation.compound[static_cast<std::size_t>(r)];
    out.compound = sum / (hi - lo) >= options.compoundShare;
  }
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
  out.beats = Smoothed(std::vector<double>(seconds.begin() + static_cast<std::ptrdiff_t>(from),
                                           seconds.begin() + static_cast<std::ptrdiff_t>(to)));
  out.strength.assign(strength.begin() + static_cast<std::ptrdiff_t>(from), strength.begin() + static_cast<std::ptrdiff_t>(to));
  const int m = out.beatsPerBar;
  out.firstDownbeat = ((path.firstDownbeat - static_cast<int>(from)) % m + m) % m;
  return out;
}

BeatGrid ModelBeatGrid(const BeatActivation& activation, const TranscriptionOptions& options) {
  return ModelBeatGrid(activation, options, BarPointerOptions());
}

BeatGrid ModelBeatGrid(const BeatActivation& activation, const TranscriptionOptions& options, BarPointerOptions o) {
  o.minBpm = options.minBpm;
  o.maxBpm = options.maxBpm;
  o.bpmHint = options.bpmHint;
  const BarPointerPath path = DecodeBarPointer(activation, o, options.threads);
  BeatGrid grid;
  double mean = 0;
  for (float s : path.strength) mean += s;
  mean = path.strength.empty() ? 0 : mean / static_cast<double>(path.strength.size());
  grid.confidence = std::clamp(mean, 0.0, 1.0);
  const bool beats = path.beats.size() >= 4 && mean >= kLeastBeatActivation;
  double tempo = 0;
  if (beats) {
    grid.beats = path.beats;
    grid.beatsPerBar = path.beatsPerBar;
    grid.beatUnit = path.compound ? 8 : 4;
    grid.unitsPerBeat = path.compound ? 3 : 1;
    grid.firstDownbeat = path.firstDownbeat;
    tempo = LongestTempo(grid.beats);
    grid.tempo = tempo;
  }
  grid.candidates = TempoCandidates(activation, tempo, options.minBpm, options.maxBpm);
  return grid;
}

}  // namespace korimbal::transcription
