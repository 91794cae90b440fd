#include "beat_tracking.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "metre.h"
#include "worker_pool.h"
#include "metrical_level.h"

namespace korimbal::transcription {
namespace {

// Windows of the tempo path: 8 s long, one a second.
constexpr int kWindowFrames = 8 * kEnvelopeRate;
constexpr int kHopFrames = kEnvelopeRate;
// The tempo states: steps of 1 % within a factor of 1.4 of the tempo.
constexpr double kStateStep = 1.01;
constexpr double kStateReach = 1.4;
// Cost of moving the tempo by one state from one window to the next.
constexpr double kTempoChangeCost = 0.08;
// How much a beat interval away from the period costs: tightness times the
// squared log ratio of interval to period.
constexpr double kTightness = 300;
// The envelope's peaks lie this many analysis frames before the onsets: the
// flux of a frame is the rise to the next.
constexpr double kEnvelopeLeadFrames = 0.6;

}  // namespace

std::vector<double> TrackPeriod(const std::vector<double>& envelope, double bpm,
                                const TranscriptionOptions& options) {
  const double low = std::max(options.minBpm, bpm / kStateReach);
  const double high = std::min(options.maxBpm, bpm * kStateReach);
  std::vector<double> states;
  for (double t = low; t <= high * 1.0000001; t *= kStateStep) states.push_back(t);
  if (states.empty()) states.push_back(bpm);
  const int maxLag = static_cast<int>(std::ceil(4 * 60.0 * kEnvelopeRate / states.front())) + 2;

  const size_t n = envelope.size();
  const size_t windows = std::max<size_t>(1, (n + kHopFrames - 1) / kHopFrames);
  const size_t s = states.size();
  // The windows' products at every lag, slid from window to window: the
  // products of frames i and i + lag for begin <= i < end - lag.
  const auto lags = static_cast<size_t>(maxLag) + 1;
  std::vector<double> sums(lags, 0.0);
  std::vector<size_t> from(lags, 0), to(lags, 0);
  auto product = [&](size_t i, size_t lag) { return envelope[i] * envelope[i + lag]; };
  // Viterbi over windows: the cost of a state is -log of its salience
  // relative to the window's best.
  std::vector<double> cost(s, 0.0);
  std::vector<std::vector<std::uint16_t>> cameFrom(windows, std::vector<std::uint16_t>(s, 0));
  std::vector<double> observation(s);
  // The windows' autocorrelations a batch at a time, each lag sliding
  // through the batch on its own (its sums in the same order as window after
  // window), the lags side by side; then the windows' steps of the path.
  constexpr size_t kBatch = 256;
  std::vector<double> batch(kBatch * lags);
  const size_t pieces = std::clamp<size_t>(lags / 64, 1, static_cast<size_t>(std::max(1, options.threads)));
  for (size_t w = 0; w < windows; ++w) {
    if (w % kBatch == 0) {
      const size_t w0 = w, w1 = std::min(windows, w + kBatch);
      ForEachTogether(options.threads, pieces, [&](size_t k) {
        for (size_t lag = lags * k / pieces; lag < lags * (k + 1) / pieces; ++lag) {
          for (size_t v = w0; v < w1; ++v) {
            const size_t centre = v * kHopFrames + kHopFrames / 2;
            const size_t begin = centre > kWindowFrames / 2 ? centre - kWindowFrames / 2 : 0;
            const size_t end = std::min(n, begin + kWindowFrames);
            double& out = batch[(v - w0) * lags + lag];
            if (end < begin + lag + 1) {
              // A window shorter than the lag has no products (and the
              // envelope may end before begin + lag): the sum starts afresh.
              to[lag] = from[lag] = std::max(to[lag], begin);
              sums[lag] = 0;
              out = 0;
              continue;
            }
            const size_t top = end - lag;
            for (; to[lag] < top; ++to[lag]) sums[lag] += product(to[lag], lag);
            for (; from[lag] < begin && from[lag] < to[lag]; ++from[lag]) sums[lag] -= product(from[lag], lag);
            out = top > begin ? sums[lag] / static_cast<double>(top - begin) : 0.0;
          }
        }
      });
    }
    std::vector<double> ac(batch.begin() + static_cast<std::ptrdiff_t>((w % kBatch) * lags),
                           batch.begin() + static_cast<std::ptrdiff_t>((w % kBatch + 1) * lags));
    if (ac[0] > 0) {
      const double zero = ac[0];
      for (double& v : ac) v /= zero;
    }
    double best = 0;
    for (size_t i = 0; i < s; ++i) {
      observation[i] = PulseSalience(ac, states[i]);
      best = std::max(best, observation[i]);
    }
    for (size_t i = 0; i < s; ++i) {
      observation[i] = best > 0 ? -std::log(0.05 + observation[i] / best) : 0;
    }
    std::vector<double> next(s, std::numeric_limits<double>::infinity());
    for (size_t i = 0; i < s; ++i) {
      for (size_t j = 0; j < s; ++j) {
        const double c = cost[j] + kTempoChangeCost * std::abs(static_cast<double>(i) - static_cast<double>(j));
        if (c < next[i]) {
          next[i] = c;
          cameFrom[w][i] = static_cast<std::uint16_t>(j);
        }
      }
      next[i] += observation[i];
    }
    cost = std::move(next);
  }
  std::vector<size_t> path(windows);
  path.back() = static_cast<size_t>(std::min_element(cost.begin(), cost.end()) - cost.begin());
  for (size_t w = windows - 1; w > 0; --w) path[w - 1] = cameFrom[w][path[w]];

  // Periods per frame, read between window centres.
  std::vector<double> period(n);
  for (size_t f = 0; f < n; ++f) {
    const double x = (static_cast<double>(f) - kHopFrames / 2.0) / kHopFrames;
    const auto w = static_cast<size_t>(std::clamp(x, 0.0, static_cast<double>(windows - 1)));
    const size_t w2 = std::min(windows - 1, w + 1);
    const double a = std::clamp(x - static_cast<double>(w), 0.0, 1.0);
    const double tempo = states[path[w]] * (1 - a) + states[path[w2]] * a;
    period[f] = 60.0 * kEnvelopeRate / tempo;
  }
  return period;
}

std::vector<int> DynamicBeats(const std::vector<double>& envelope, const std::vector<double>& period) {
  const auto n = static_cast<int>(envelope.size());
  std::vector<double> score(envelope.begin(), envelope.end());
  std::vector<int> previous(static_cast<size_t>(n), -1);
  const double longest = period.empty() ? 0 : *std::max_element(period.begin(), period.end());
  std::vector<double> logOf(static_cast<size_t>(std::lround(2 * longest)) + 2, 0.0);
  for (size_t d = 1; d < logOf.size(); ++d) logOf[d] = std::log(static_cast<double>(d));
  for (int t = 0; t < n; ++t) {
    const double p = period[static_cast<size_t>(t)];
    const double logP = std::log(p);
    const int earliest = t - static_cast<int>(std::lround(2 * p));
    const int latest = t - static_cast<int>(std::lround(p / 2));
    double best = -std::numeric_limits<double>::infinity();
    for (int s = std::max(0, earliest); s <= latest; ++s) {
      const double r = logOf[static_cast<size_t>(t - s)] - logP;
      const double c = score[static_cast<size_t>(s)] - kTightness * r * r;
      if (c > best) {
        best = c;
        previous[static_cast<size_t>(t)] = s;
      }
    }
    if (best > 0) {
      score[static_cast<size_t>(t)] += best;
    } else {
      previous[static_cast<size_t>(t)] = -1;  // a first beat
    }
  }
  if (n == 0) return {};
  // The last beat: the best score within the last period.
  const int last = std::max(0, n - static_cast<int>(std::lround(period.back())));
  int t = static_cast<int>(std::max_element(score.begin() + last, score.end()) - score.begin());
  std::vector<int> beats;
  for (; t >= 0; t = previous[static_cast<size_t>(t)]) beats.push_back(t);
  std::reverse(beats.begin(), beats.end());
  return beats;
}

std::vector<double> TrackBeats(const TempoEstimate& tempo, const TranscriptionOptions& options) {
  const std::vector<double>& e = tempo.envelopes.all;
  if (e.empty() || tempo.tempo <= 0) return {};
  const std::vector<double> period = TrackPeriod(e, tempo.tempo, options);
  const std::vector<int> frames = DynamicBeats(e, period);
  // Only where the recording has onsets: from half a beat before the first
  // to half a beat after the last onset above a twentieth of the loud ones.
  const std::vector<double>& raw = tempo.envelopes.raw;
  std::vector<double> sorted(raw);
  const size_t at = sorted.size() * 99 / 100;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
  const double threshold = sorted[at] / 20;
  const auto first = static_cast<int>(std::find_if(raw.begin(), raw.end(), [&](double v) { return v > threshold; }) - raw.begin());
  const auto last = static_cast<int>(raw.rend() - std::find_if(raw.rbegin(), raw.rend(), [&](double v) { return v > threshold; })) - 1;
  const double lead = kEnvelopeLeadFrames / options.framesPerSecond;
  std::vector<double> beats;
  for (int f : frames) {
    const double half = period[static_cast<size_t>(f)] / 2;
    if (f < first - half || f > last + half) continue;
    beats.push_back(std::max(0.0, static_cast<double>(f) / kEnvelopeRate + lead));
  }
  return beats;
}

double LongestTempo(const std::vector<double>& beats) {
  // The tempo that lasts longest: that of the interval at which the
  // intervals, shortest first, reach half the beats' time (where the tempo
  // steps, that of the part that lasts longer), finer than a frame: the mean
  // of the intervals within a frame and a half of it, which whole frames
  // round either way.
  std::vector<double> intervals;
  for (size_t i = 0; i + 1 < beats.size(); ++i) intervals.push_back(beats[i + 1] - beats[i]);
  std::vector<double> sorted = intervals;
  std::sort(sorted.begin(), sorted.end());
  const double half = (beats.back() - beats.front()) / 2;
  double covered = 0;
  double dominant = sorted.back();
  for (double d : sorted) {
    covered += d;
    if (covered >= half) {
      dominant = d;
      break;
    }
  }
  const double reach = 1.5 / kEnvelopeRate;
  double sum = 0;
  int count = 0;
  for (double d : intervals) {
    if (std::abs(d - dominant) <= reach) {
      sum += d;
      ++count;
    }
  }
  return 60 / (sum / count);
}

BeatGrid TrackBeatGrid(const TempoEstimate& tempo, const std::vector<double>& beats,
                       const std::vector<Note>& notes, const HarmonyFrames& harmony,
                       const TranscriptionOptions& options) {
  BeatGrid grid;
  grid.candidates = tempo.candidates;
  grid.confidence = tempo.confidence;
  grid.beats = BeatsAtNoteLevel(beats, notes, options);
  if (grid.beats.size() < 2) {
    grid.beats.clear();
    return grid;
  }
  BeatFeatures features = FeaturesAtBeats(grid.beats, tempo.envelopes.all, tempo.envelopes.bass, harmony);
  if (!notes.empty()) {
    features.chord = ChordChangesAtBeats(grid.beats, notes);
    features.lowNote = LowNoteOnsets(grid.beats, notes);
  }
  features.beatSeconds = MedianInterval(grid.beats);
  const Metre metre = EstimateMetre(features);
  grid.beatsPerBar = metre.beatsPerBar;
  grid.beatUnit = metre.beatsPerBar == 6 ? 8 : 4;
  grid.firstDownbeat = metre.firstDownbeat;
  grid.tempo = LongestTempo(grid.beats);
  return grid;
}

}  // namespace korimbal::transcription
