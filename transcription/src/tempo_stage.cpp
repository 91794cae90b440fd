#include "tempo_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "korimbal.h"
#include "korimbal/transcription/errors.h"
#include "worker_pool.h"

namespace korimbal::transcription {
namespace {

// The onset curve's peak window at 100 frames a second (a quarter of it is
// the window: 0.1 s), scaled with the frame rate.
constexpr int kPeakWindowFrames = 40;
// Half the window whose mean is taken off the envelope: 0.25 s.
constexpr int kLocalMeanFrames = 25;
// Semitones of the bass envelope, from the lowest analysed.
constexpr int kBassSemitones = 24;
// The prior over tapped tempi: log-normal around this, this wide (in ln).
constexpr double kPriorCentreBpm = 120;
constexpr double kPriorWidth = 0.6;
constexpr double kHintWidth = 0.2;
// The tempo grid of the candidates: steps of 0.5 %.
constexpr double kGridStep = 1.005;
// Candidates closer than 4 % count as one.
constexpr double kSameTempo = 1.04;
// How much the weak alternate beats count against a level.
constexpr double kAlternateAccentPower = 0.5;
// How much a pulse inside the beat counts against it.
constexpr double kInnerPulseWeight = 0.5;

// Positive change of the first `count` values from one frame to the next.
std::uint32_t Flux(const std::uint16_t* a, const std::uint16_t* b, int count) {
  std::uint32_t sum = 0;
  for (int j = 0; j < count; ++j) sum += static_cast<std::uint32_t>(std::max(0, b[j] - a[j]));
  return sum;
}

std::int32_t PeakWindowOf(const AnalysisParams& p) {
  return static_cast<std::int32_t>(kPeakWindowFrames * p.framesPerSecond / kEnvelopeRate);
}

std::int32_t BassBins(const AnalysisParams& p) { return std::min(kBassSemitones, p.semitoneCount) * p.binsPerSemitone; }

// A frame curve at `rate` frames a second resampled to kEnvelopeRate: the
// sum of the frames within each output frame (a flux over a longer step),
// or read between frames where the analysis is slower.
std::vector<double> Resample(const std::vector<double>& curve, int rate) {
  if (rate == kEnvelopeRate || curve.empty()) return curve;
  const auto n = static_cast<size_t>(static_cast<double>(curve.size()) * kEnvelopeRate / rate);
  std::vector<double> out(n, 0.0);
  for (size_t j = 0; j < n; ++j) {
    const double from = static_cast<double>(j) * rate / kEnvelopeRate;
    const double to = static_cast<double>(j + 1) * rate / kEnvelopeRate;
    if (rate > kEnvelopeRate) {
      const auto a = static_cast<size_t>(from);
      const auto b = std::min(curve.size(), std::max(a + 1, static_cast<size_t>(std::ceil(to))));
      out[j] = std::accumulate(curve.begin() + static_cast<std::ptrdiff_t>(a),
                               curve.begin() + static_cast<std::ptrdiff_t>(b), 0.0);
    } else {
      const auto a = std::min(curve.size() - 1, static_cast<size_t>(from));
      const size_t b = std::min(curve.size() - 1, a + 1);
      const double x = from - static_cast<double>(a);
      out[j] = curve[a] * (1 - x) + curve[b] * x;
    }
  }
  return out;
}

// Compressed, the local mean taken off, half-wave rectified, unit deviation:
// loud and quiet passages then weigh alike, and a sustained level is no onset.
std::vector<double> Normalise(const std::vector<double>& curve) {
  std::vector<double> out(curve.size(), 0.0);
  double mean = 0;
  size_t positive = 0;
  for (double v : curve) {
    if (v > 0) {
      mean += v;
      ++positive;
    }
  }
  if (positive == 0) return out;
  mean /= static_cast<double>(positive);
  std::vector<double> compressed(curve.size());
  for (size_t i = 0; i < curve.size(); ++i) compressed[i] = std::log1p(std::max(0.0, curve[i]) / mean);
  std::vector<double> prefix(curve.size() + 1, 0.0);
  for (size_t i = 0; i < curve.size(); ++i) prefix[i + 1] = prefix[i] + compressed[i];
  for (size_t i = 0; i < curve.size(); ++i) {
    const size_t a = i >= kLocalMeanFrames ? i - kLocalMeanFrames : 0;
    const size_t b = std::min(curve.size(), i + kLocalMeanFrames + 1);
    out[i] = std::max(0.0, compressed[i] - (prefix[b] - prefix[a]) / static_cast<double>(b - a));
  }
  double square = 0;
  for (double v : out) square += v * v;
  const double deviation = std::sqrt(square / static_cast<double>(out.size()));
  if (deviation > 0) {
    for (double& v : out) v /= deviation;
  }
  return out;
}

double Interpolate(const std::vector<double>& values, double at) {
  if (at < 0 || at > static_cast<double>(values.size() - 1)) return 0;
  const auto i = static_cast<size_t>(at);
  if (i + 1 >= values.size()) return values[i];
  const double x = at - static_cast<double>(i);
  return values[i] * (1 - x) + values[i + 1] * x;
}

double Prior(double bpm, double centre, double width) {
  const double x = std::log(bpm / centre) / width;
  return std::exp(-0.5 * x * x);
}

// The envelope folded on `beats` beats of `bpm`: the mean level at each
// phase, in bins of a frame.
std::vector<double> Folded(const std::vector<double>& envelope, double bpm, int beats) {
  const double span = beats * 60.0 * kEnvelopeRate / bpm;
  const auto bins = static_cast<size_t>(std::max(1L, std::lround(span)));
  std::vector<double> sum(bins, 0.0);
  std::vector<double> count(bins, 0.0);
  for (size_t n = 0; n < envelope.size(); ++n) {
    const auto b = static_cast<size_t>(std::fmod(static_cast<double>(n), span) / span * static_cast<double>(bins)) % bins;
    sum[b] += envelope[n];
    count[b] += 1;
  }
  for (size_t b = 0; b < bins; ++b) sum[b] = count[b] > 0 ? sum[b] / count[b] : 0;
  return sum;
}

// The largest folded level within `reach` bins of a phase (in bins, wrapped).
double LevelAround(const std::vector<double>& folded, double phase, double reach) {
  const auto n = static_cast<long>(folded.size());
  double best = 0;
  for (long d = -static_cast<long>(reach); d <= static_cast<long>(reach); ++d) {
    const long b = ((std::lround(phase) + d) % n + n) % n;
    best = std::max(best, folded[static_cast<size_t>(b)]);
  }
  return best;
}

// How a beat of `bpm` sits in the envelope. Where every other beat is much
// weaker than its neighbours (alternate low) the beats are subdivisions of a
// slower beat; where a beat holds a pulse of its own halfway or at its
// thirds nearly as strong as itself (inner high) the beat is a group of
// faster beats.
struct BeatShape {
  double alternate = 1;
  double inner = 0;
};

BeatShape ShapeOfBeat(const std::vector<double>& envelope, double bpm) {
  BeatShape shape;
  const double period = 60.0 * kEnvelopeRate / bpm;
  if (period < 4 || static_cast<double>(envelope.size()) < 8 * period) return shape;
  const double reach = std::max(1.0, period / 12);
  const std::vector<double> two = Folded(envelope, bpm, 2);
  const auto strongest = static_cast<double>(std::max_element(two.begin(), two.end()) - two.begin());
  const double a = LevelAround(two, strongest, reach);
  if (a <= 0) return shape;
  const double scale = static_cast<double>(two.size()) / (2 * period);
  shape.alternate = std::min(1.0, LevelAround(two, strongest + period * scale, reach) / a);
  const std::vector<double> one = Folded(envelope, bpm, 1);
  const auto top = static_cast<double>(std::max_element(one.begin(), one.end()) - one.begin());
  const double b = LevelAround(one, top, reach);
  const double step = static_cast<double>(one.size());
  const double half = LevelAround(one, top + step / 2, reach);
  const double thirds = (LevelAround(one, top + step / 3, reach) + LevelAround(one, top + 2 * step / 3, reach)) / 2;
  shape.inner = b > 0 ? std::min(1.0, std::max(half, thirds) / b) : 0;
  return shape;
}

}  // namespace

std::vector<double> Autocorrelation(const std::vector<double>& envelope, std::size_t begin,
                                    std::size_t end, int maxLag, int threads) {
  std::vector<double> out(static_cast<size_t>(maxLag) + 1, 0.0);
  end = std::min(end, envelope.size());
  if (begin >= end) return out;
  const double* x = envelope.data() + begin;
  const size_t n = end - begin;
  // Each lag's sum on its own, in frame order: the lags side by side.
  const size_t lags = std::min(out.size(), n);
  const size_t pieces = std::clamp<size_t>(lags * n / 2000000, 1, static_cast<size_t>(std::max(1, threads)));
  ForEachTogether(threads, pieces, [&](size_t k) {
    for (size_t lag = lags * k / pieces; lag < lags * (k + 1) / pieces; ++lag) {
      double sum = 0;
      for (size_t i = 0; i + lag < n; ++i) sum += x[i] * x[i + lag];
      out[lag] = sum / static_cast<double>(n - lag);
    }
  });
  if (out[0] > 0) {
    const double zero = out[0];
    for (double& v : out) v /= zero;
  }
  return out;
}

double PulseSalience(const std::vector<double>& autocorrelation, double bpm) {
  const double lag = 60.0 * kEnvelopeRate / bpm;
  auto a = [&](int k) { return std::max(0.0, Interpolate(autocorrelation, k * lag)); };
  // The bar's lag is three beats or four, whichever repeats.
  return (a(1) + 0.5 * a(2) + 0.25 * std::max(a(3), a(4))) / 1.75;
}

TempoEstimate ChooseTempo(OnsetEnvelopes envelopes, const TranscriptionOptions& options) {
  TempoEstimate out;
  const std::vector<double>& e = envelopes.all;
  const int maxLag = static_cast<int>(std::ceil(4 * 60.0 * kEnvelopeRate / options.minBpm)) + 2;
  const std::vector<double> ac = Autocorrelation(e, 0, e.size(), maxLag, options.threads);
  const bool hinted = options.bpmHint > 0;
  const double centre = hinted ? options.bpmHint : kPriorCentreBpm;
  const double width = hinted ? kHintWidth : kPriorWidth;

  struct Level {
    double bpm, salience, score;
  };
  // The periodicity weighed by the prior at every whole bpm from the slowest
  // tempo asked for, the best 1.0: the tempo curve that the results show.
  out.curveStartBpm = options.minBpm;
  for (double bpm = options.minBpm; bpm <= options.maxBpm + 1e-9; bpm += 1) {
    out.curve.push_back(PulseSalience(ac, bpm) * Prior(bpm, centre, width));
  }
  const double highest = *std::max_element(out.curve.begin(), out.curve.end());
  if (highest > 0) {
    for (double& v : out.curve) v /= highest;
  }
  std::vector<Level> grid;
  for (double bpm = options.minBpm; bpm <= options.maxBpm * 1.0000001; bpm *= kGridStep) {
    const double salience = PulseSalience(ac, bpm);
    grid.push_back({bpm, salience, salience * Prior(bpm, centre, width)});
  }
  // The local maxima of the prior-weighted salience, each then weighed by
  // its alternate beats' accents.
  std::vector<Level> peaks;
  for (size_t i = 0; i < grid.size(); ++i) {
    const bool left = i == 0 || grid[i].score >= grid[i - 1].score;
    const bool right = i + 1 == grid.size() || grid[i].score > grid[i + 1].score;
    if (left && right && grid[i].score > 0) peaks.push_back(grid[i]);
  }
  // The peaks' shapes, each on its own (the folds are the stage's main cost).
  ForEachTogether(options.threads, peaks.size(), [&](size_t i) {
    const BeatShape shape = ShapeOfBeat(e, peaks[i].bpm);
    peaks[i].score *= std::pow(shape.alternate, kAlternateAccentPower) * (1 - kInnerPulseWeight * shape.inner);
  });
  std::sort(peaks.begin(), peaks.end(), [](const Level& a, const Level& b) { return a.score > b.score; });
  for (const Level& p : peaks) {
    if (out.candidates.size() == 3) break;
    const bool distinct = std::all_of(out.candidates.begin(), out.candidates.end(), [&](const TempoCandidate& c) {
      return std::max(c.bpm, p.bpm) / std::min(c.bpm, p.bpm) > kSameTempo;
    });
    if (distinct) out.candidates.push_back({p.bpm, p.score});
  }
  if (!out.candidates.empty()) {
    const double best = out.candidates[0].strength;
    for (TempoCandidate& c : out.candidates) c.strength /= best;
    out.tempo = out.candidates[0].bpm;
    // Clear when the pulse repeats (salience near 1) and no other level comes close.
    // How far the pulse stands out of the salience of all tempi: noise
    // repeats alike at every lag.
    std::vector<double> all;
    for (const Level& l : grid) all.push_back(l.salience);
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2), all.end());
    const double typical = all[all.size() / 2];
    const double salience = (PulseSalience(ac, out.tempo) - typical) / std::max(1e-9, 1 - typical);
    const double runnerUp = out.candidates.size() > 1 ? out.candidates[1].strength : 0;
    out.confidence = std::clamp(salience, 0.0, 1.0) * (1 - 0.5 * runnerUp);
  }
  out.envelopes = std::move(envelopes);
  return out;
}

OnsetStage::OnsetStage(const AnalysisParams& params, int threads)
    : peakWindow_(PeakWindowOf(params)),
      margin_(peakWindow_ / 4 + 1),
      bassBins_(BassBins(params)),
      threads_(std::max(1, threads)) {
  curves_.onset.assign(static_cast<size_t>(std::max(0, params.frameCount)), 0);
  curves_.bassFlux.assign(static_cast<size_t>(std::max(0, params.frameCount)), 0);
  curves_.framesPerSecond = params.framesPerSecond;
}

// wfd2dvol_awd's onset curve in pieces, equal to one whole call: a frame's
// flux reads it and the next frame, its onset value the fluxes of its
// window, which reaches K = W / 2 frames back and W - K ahead (W =
// peakWindow / 4). Each piece is computed with W + 1 frames of margin either
// side (or up to the recording's ends) and keeps its own frames.
void OnsetStage::Plan(const PlaneWindow& window, std::vector<std::function<void()>>& jobs) {
  const std::int32_t frames = window.frames();
  // The onset values whose window lies inside the frames analysed, in
  // pieces of at least 1024 frames.
  const std::int32_t limit = window.complete ? frames : std::max(onsetDone_, window.end - margin_);
  if (limit > onsetDone_) {
    const std::int64_t span = limit - onsetDone_;
    const std::int64_t pieces = std::clamp<std::int64_t>(span / (8 * margin_ + 1024), 1, threads_);
    for (std::int64_t k = 0; k < pieces; ++k) {
      const auto first = static_cast<std::int32_t>(onsetDone_ + span * k / pieces);
      const auto end = static_cast<std::int32_t>(onsetDone_ + span * (k + 1) / pieces);
      jobs.push_back([this, &window, first, end, frames] {
        const std::int32_t from = std::max(0, first - margin_);
        const std::int32_t to = std::min(frames, end + margin_);
        std::vector<std::int32_t> flux(static_cast<size_t>(to - from));
        std::vector<std::int32_t> part(static_cast<size_t>(to - from));
        if (wfd2dvol_awd(window.Row(from), flux.data(), part.data(), to - from, window.bins, peakWindow_) != 0) {
          throw InternalError("the onset curve could not be computed");
        }
        std::copy(part.begin() + (first - from), part.begin() + (end - from), curves_.onset.begin() + first);
      });
    }
    onsetDone_ = limit;
  }
  // The bass change of every frame whose next frame is in.
  const std::int32_t fluxLimit = window.complete ? std::max(0, frames - 1) : std::max(fluxDone_, window.end - 1);
  if (fluxLimit > fluxDone_) {
    const std::int32_t first = fluxDone_;
    jobs.push_back([this, &window, first, fluxLimit] {
      for (std::int32_t f = first; f < fluxLimit; ++f) {
        curves_.bassFlux[static_cast<size_t>(f)] = Flux(window.Row(f), window.Row(f + 1), bassBins_);
      }
    });
    fluxDone_ = fluxLimit;
  }
}

std::int32_t OnsetStage::Needs() const { return std::min(std::max(0, onsetDone_ - margin_), fluxDone_); }

OnsetCurves OnsetCurvesOf(const Spectrum& spectrum, int threads, std::int32_t block) {
  OnsetStage stage(spectrum.params, threads);
  FeedPlane(spectrum, {&stage}, block, threads);
  return stage.Take();
}

TempoEstimate EstimateTempo(const Spectrum& spectrum, const TranscriptionOptions& options) {
  return EstimateTempo(OnsetCurvesOf(spectrum, options.threads), options);
}

TempoEstimate EstimateTempo(const OnsetCurves& curves, const TranscriptionOptions& options) {
  OnsetEnvelopes envelopes;
  // The onset curve's envelope beside the bass envelope.
  Together(options.threads > 1,
           [&] {
             envelopes.raw = Resample(std::vector<double>(curves.onset.begin(), curves.onset.end()),
                                      curves.framesPerSecond);
             envelopes.all = Normalise(envelopes.raw);
           },
           [&] {
             envelopes.bass = Normalise(Resample(std::vector<double>(curves.bassFlux.begin(), curves.bassFlux.end()),
                                                 curves.framesPerSecond));
           });
  return ChooseTempo(std::move(envelopes), options);
}

}  // namespace korimbal::transcription
