// Steady noise (hiss, rain, a fan, white or pink noise) holds no notes, key
// or chords, yet the note model and the key's profile find some in it. It
// is told from music by two measures of the analysed plane: its loudness
// barely changes from frame to frame, and few of its frames hold a pitch
// that stands out of the levels around it. Music that is steady in level
// (a held chord, a drone) is tonal; music that has little pitch in it (a
// tuned drum, a noisy timbre) changes in level with every stroke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "korimbal/transcription/transcription.h"
#include "plane_stream.h"

namespace korimbal::transcription {

struct NoiseMeasure {
  // (90th - 10th percentile) / median of the sounding frames' level sums
  // (the frames within 20 dB of the loudest twentieth): about 0.15 for
  // steady noise, above 0.45 in every piece of the validation corpus.
  double spread = 0;
  // The share of sounding frames in which a level is at least 6 times the
  // median of the 19 around it (3 semitones either side); measured only
  // for a steady plane (1 otherwise): below 0.04 for noise, above 0.7 for
  // every steady piece of the validation corpus.
  double tonalFrames = 1;

  bool SteadyNoise() const;
};

// The sum of a frame's `bins` levels.
std::uint32_t LevelSum(const std::uint16_t* frame, std::size_t bins);
// Whether a level of the frame is at least 6 times the median of the 19
// around it.
bool HoldsPitch(const std::uint16_t* frame, std::size_t bins);

// The measure of a plane from every frame's level sum, `holdsPitch(t)`
// asked of the frames the tonal share reads.
NoiseMeasure MeasureNoise(const std::vector<std::uint32_t>& sums, const std::function<bool(std::size_t)>& holdsPitch);
NoiseMeasure MeasureNoise(const Spectrum& spectrum);

// The measure made as the plane streams: every frame's level sum and
// whether it holds a pitch (5 bytes a frame).
class NoiseStage : public PlaneStage {
 public:
  NoiseStage(const AnalysisParams& params, int threads);
  void Plan(const PlaneWindow& window, std::vector<std::function<void()>>& jobs) override;
  std::int32_t Needs() const override { return done_; }
  NoiseMeasure Measure() const;

 private:
  std::vector<std::uint32_t> sums_;
  std::vector<std::uint8_t> pitched_;
  int threads_;
  std::int32_t done_ = 0;
};

}  // namespace korimbal::transcription
