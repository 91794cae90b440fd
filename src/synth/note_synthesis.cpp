#include "synth/note_synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/saturate.h"
#include "core/wrapping.h"

namespace korimbal::synth {
namespace {

constexpr std::int32_t kSquare = 1;
constexpr std::int32_t kSawtooth = 2;
constexpr double kTwoPi = 6.28318530717958;

// Where a voice sounds within the block, in samples from the block's start:
// it fades in over [A, B), sounds until C and fades out over [C, D). Formed
// in 64 bits, so long notes and high rates cannot overflow.
struct VoiceSpan {
  std::int64_t A, B, C, D;
};

VoiceSpan Span(const SynthVoice& voice, std::int32_t blockLength, std::int32_t sampleRate,
               std::int32_t rampLength) noexcept {
  VoiceSpan s{};
  // The note sounds 10 ms after startMs.
  s.A = (static_cast<std::int64_t>(voice.startMs) + 10) * sampleRate / 1000 -
        static_cast<std::int64_t>(voice.blocksPlayed) * blockLength;
  s.B = s.A + rampLength;
  if (voice.released != 0) {
    s.C = static_cast<std::int64_t>(voice.endMs) * sampleRate / 1000 -
          static_cast<std::int64_t>(voice.blocksReleased) * blockLength;
    s.C = std::max(s.C, s.B);  // the fade-in always completes
    s.D = s.C + rampLength;
  } else {
    s.C = blockLength;  // no fade-out in this block
    s.D = static_cast<std::int64_t>(blockLength) + rampLength;
  }
  return s;
}

// The oscillator's value F samples after the note began.
std::int32_t Oscillator(std::int64_t F, std::int32_t waveform, double f, double rate,
                        double a) noexcept {
  const double samples = static_cast<double>(F);
  if (waveform == kSquare || waveform == kSawtooth) {
    const double x = samples * f / rate;
    const double p = x - std::trunc(x);
    if (waveform == kSquare) {
      const std::int32_t level = core::SaturateFromDouble<std::int32_t>(a);
      // A level saturated at -2^31 has no 32-bit negative: it saturates too.
      return p < 0.5 ? level : core::SaturateCast<std::int32_t>(-std::int64_t{level});
    }
    return core::SaturateFromDouble<std::int32_t>(a * 2 * (p - 0.5));
  }
  return core::SaturateFromDouble<std::int32_t>(std::sin(samples * kTwoPi * f / rate) * a);
}

// The mix lives in the caller's work area as blockLength 64-bit sums (the
// area's 8 * blockLength bytes), read and written bytewise because the area
// is only 4-byte aligned.
std::int64_t LoadMix(const std::int32_t* work, std::int64_t k) noexcept {
  std::int64_t value;
  std::memcpy(&value, work + 2 * k, sizeof value);
  return value;
}

void StoreMix(std::int32_t* work, std::int64_t k, std::int64_t value) noexcept {
  std::memcpy(work + 2 * k, &value, sizeof value);
}

}  // namespace

int CreateSound(std::int16_t* output, std::int32_t* work, SynthVoice* voices,
                std::int32_t blockLength, std::int32_t voiceCount, std::int32_t gain,
                std::int32_t waveform, std::int32_t sampleRate, double a4Frequency) noexcept {
  if (blockLength <= 0) return 0;
  const std::int32_t R = sampleRate / 100;  // ramp length, 10 ms
  const double Q = R > 0 ? 1.0 / R : 0.0;
  const double limit = sampleRate * 0.5;
  const double rate = static_cast<double>(sampleRate);

  for (std::int64_t k = 0; k < blockLength; ++k) StoreMix(work, k, 0);

  for (std::int32_t v = 0; v < voiceCount; ++v) {
    SynthVoice& voice = voices[v];
    const double f = a4Frequency * std::pow(2.0, (static_cast<double>(voice.note) - 69.0) / 12.0);
    if (!(f < limit)) continue;  // at or above half the rate: skipped, counters unchanged
    const double a = 0.008 * voice.velocity * voice.velocity * gain;
    const VoiceSpan s = Span(voice, blockLength, sampleRate, R);

    // The voice's samples in [max(A, 0), min(D, blockLength)), with the
    // fade-in on [A, B) and the fade-out on [C, D); the two never overlap,
    // since C >= B.
    const std::int64_t end = std::min<std::int64_t>(s.D, blockLength);
    for (std::int64_t k = std::max<std::int64_t>(s.A, 0); k < end; ++k) {
      const std::int64_t F = k - s.A;
      std::int32_t sample = Oscillator(F, waveform, f, rate, a);
      if (k < s.B) {
        sample = core::SaturateFromDouble<std::int32_t>(static_cast<double>(F * sample) * Q);
      } else if (k >= s.C) {
        sample =
            core::SaturateFromDouble<std::int32_t>(static_cast<double>((s.D - k) * sample) * Q);
      }
      StoreMix(work, k, LoadMix(work, k) + sample);
    }

    // The block counters wrap like 32-bit registers instead of overflowing
    // on a note held for years.
    voice.blocksPlayed = core::WrappingIncrement(voice.blocksPlayed);
    if (voice.released != 0) voice.blocksReleased = core::WrappingIncrement(voice.blocksReleased);
  }

  for (std::int64_t k = 0; k < blockLength; ++k) {
    output[k] = core::SaturateCast<std::int16_t>(LoadMix(work, k));
  }
  return 0;
}

}  // namespace korimbal::synth
