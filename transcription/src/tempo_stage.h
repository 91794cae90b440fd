// The onsets and tempo stage: the onset curve of the plane (wfd2dvol_awd),
// its periodicity at every tempo of the range asked for, and the tempo at the
// metrical level a listener would tap. The onset envelope's periodicity is
// read at each tempo T and at its multiples; the levels T, 2T, T/2, 3T/2 and
// 2T/3 are then told apart by a prior over tapped tempi (log-normal around
// 120 bpm, or around the user's hint) and by the accents of alternate
// beats: where every other beat is much weaker, the beats are subdivisions.
#pragma once

#include <cstdint>
#include <vector>

#include "korimbal/transcription/transcription.h"
#include "plane_stream.h"

namespace korimbal::transcription {

// The envelopes' rate: frames a second, whatever the analysis rate.
inline constexpr int kEnvelopeRate = 100;

// Onset strength at kEnvelopeRate values a second: the library's onset curve
// compressed, with its local mean removed, half-wave rectified and scaled
// to unit standard deviation; and the same of the lowest two octaves.
struct OnsetEnvelopes {
  std::vector<double> all;
  std::vector<double> bass;
  std::vector<double> raw;  // the library's onset curve at kEnvelopeRate, uncompressed
};

struct TempoEstimate {
  std::vector<double> curve;  // the periodicity at curveStartBpm, +1, ... up to maxBpm, the best 1.0
  double curveStartBpm = 0;
  OnsetEnvelopes envelopes;
  double tempo = 0;           // bpm at the chosen metrical level
  std::vector<TempoCandidate> candidates;  // up to three, strongest first
  double confidence = 0;      // 0 .. 1
};

// Periodicity of an envelope: the autocorrelation of its frames begin ..
// end at lags 0 .. maxLag, divided by the value at lag 0 (all 0 for a
// silent envelope); the lags on up to `threads` threads.
std::vector<double> Autocorrelation(const std::vector<double>& envelope, std::size_t begin,
                                    std::size_t end, int maxLag, int threads = 1);

// The periodicity of a beat of `bpm` in an autocorrelation: its lag and
// the lags of two, three and four beats, read between whole lags.
double PulseSalience(const std::vector<double>& autocorrelation, double bpm);

// The tempo, its candidates and confidence from the envelopes.
TempoEstimate ChooseTempo(OnsetEnvelopes envelopes, const TranscriptionOptions& options);

// What the tempo stage reads of the plane, a value a frame: wfd2dvol_awd's
// onset curve, and the positive frame-to-frame change of the lowest two
// octaves (the last frame's 0; a sum of at most 216 levels).
struct OnsetCurves {
  std::vector<std::int32_t> onset;
  std::vector<std::uint32_t> bassFlux;
  std::int32_t framesPerSecond = 0;
};

// The curves as the plane streams: the onset curve in pieces, each with the
// margin its window reads (so every value is one whole call's), the bass
// change frame by frame.
class OnsetStage : public PlaneStage {
 public:
  OnsetStage(const AnalysisParams& params, int threads);
  void Plan(const PlaneWindow& window, std::vector<std::function<void()>>& jobs) override;
  std::int32_t Needs() const override;
  OnsetCurves Take() { return std::move(curves_); }

 private:
  OnsetCurves curves_;
  std::int32_t peakWindow_;
  std::int32_t margin_;
  std::int32_t bassBins_;
  int threads_;
  std::int32_t onsetDone_ = 0;
  std::int32_t fluxDone_ = 0;
};

// The curves of a plane already in memory, fed to an OnsetStage `block`
// frames at a time (0: all at once), for hosts that hold a plane.
OnsetCurves OnsetCurvesOf(const Spectrum& spectrum, int threads = 1, std::int32_t block = 0);

// Throws InternalError when the library cannot get its memory.
TempoEstimate EstimateTempo(const OnsetCurves& curves, const TranscriptionOptions& options);
// The same of a plane in memory.
TempoEstimate EstimateTempo(const Spectrum& spectrum, const TranscriptionOptions& options);

}  // namespace korimbal::transcription
