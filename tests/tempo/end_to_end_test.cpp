// A drum-like pulse train through the tone analysis, the onset curve and the
// tempo scan, as a host chains them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "korimbal.h"

namespace {

TEST(TempoEndToEnd, NoiseBurstsAt100BpmGiveTempo100AndTheirDownbeat) {
  constexpr int32_t kRate = 44100;
  constexpr int32_t kSeconds = 12;
  constexpr int32_t kSamples = kRate * kSeconds;
  constexpr int32_t kBeat = kRate * 60 / 100;  // 26460 samples: 100 bpm
  constexpr int32_t kBurst = kRate / 40;       // 25 ms of decaying noise
  // Every fourth burst, from the second on (600 ms), is twice as loud: the
  // bar starts there.
  constexpr int32_t kFirstStrong = 1;

  std::vector<int16_t> pcm(kSamples, 0);
  uint32_t noise = 12345;
  for (int32_t beat = 0; beat * kBeat < kSamples; ++beat) {
    const int32_t start = beat * kBeat;
    const double amplitude = beat % 4 == kFirstStrong ? 12000.0 : 6000.0;
    for (int32_t n = 0; n < kBurst && start + n < kSamples; ++n) {
      noise = noise * 1664525u + 1013904223u;
      const double white = static_cast<double>(noise >> 16) / 32768.0 - 1.0;
      const double envelope = std::exp(-6.0 * n / kBurst);
      pcm[static_cast<size_t>(start + n)] = static_cast<int16_t>(amplitude * envelope * white);
    }
  }

  AnalysisParams params{};
  params.sampleCount = kSamples;
  params.sampleRate = kRate;
  params.bitsPerSample = 16;
  params.channels = 1;
  params.lowestNote = 60;  // 262 Hz .. 4 kHz
  params.semitoneCount = 48;
  params.binsPerSemitone = 1;
  params.samplesPerCycle = 16;
  params.flags = ANA_MIX;
  params.frameCount = kSeconds * 100;
  params.framesPerSecond = 100;
  params.sampleOffset = 0;
  params.windowShape = 0;
  const auto frames = static_cast<size_t>(params.frameCount);
  const int32_t valuesPerFrame = 5 * params.semitoneCount * params.binsPerSemitone;

  std::vector<uint16_t> spectrum(frames * static_cast<size_t>(valuesPerFrame), 0);
  ASSERT_EQ(AnalyzeWaveData2(pcm.data(), spectrum.data(), nullptr, &params, 440.0), 0);

  std::vector<int32_t> flux(frames), onset(frames);
  ASSERT_EQ(wfd2dvol_awd(spectrum.data(), flux.data(), onset.data(), params.frameCount,
                         valuesPerFrame, 8),
            0);

  std::vector<double> curve(KORIMBAL_TEMPO_CURVE_SIZE);
  double tempo = 0.0;
  int32_t downbeatMs = -1;
  ASSERT_EQ(dfttempo_awd(curve.data(), onset.data(), params.frameCount, 100, 0, &tempo,
                         &downbeatMs),
            0);
  EXPECT_NEAR(tempo, 100.0, 1.0);
  EXPECT_EQ(curve[static_cast<size_t>(tempo) - 60], 1.0);
  // The onset curve marks a rise one frame early (flux i is the rise into
  // frame i + 1) and the analysis window spreads a burst over a few frames;
  // the downbeat is reported one onset sample plus 30 ms after its beat.
  const int32_t strongMs = kFirstStrong * kBeat * 1000 / kRate;
  EXPECT_GE(downbeatMs, strongMs);
  EXPECT_LE(downbeatMs, strongMs + 60);
}

}  // namespace
