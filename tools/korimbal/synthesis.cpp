/*
 * Turns a song's notes into sample positions sorted by start, then walks the output in 10 ms
 * blocks. In each block, notes that begin join the sounding list, those that end are marked
 * released, and CreateSound gets the whole list as an array of voices. The voices are copied back
 * afterwards, so their state carries from block to block until the fade-out is over. The length
 * limits are checked before the audio buffer is sized.
 */
#include "synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "errors.h"
#include "korimbal.h"

namespace korimbal::cli {
namespace {

// A note in samples, its start already moved earlier by the onset delay.
struct PendingNote {
  std::int64_t start;  // samples
  std::int64_t end;
  int pitch;
  int velocity;
};

// The sounding voice of a note, with the sample at which to release it.
struct Sounding {
  SynthVoice voice;
  std::int64_t soundsAt;         // the first sample of the fade-in
  std::int64_t releaseAt;
  std::int64_t silentFrom = -1;  // set once released: the end of the fade-out
};

// Each voice sounds up to 20 ms past its note's end (the onset delay and the
// fade-out).
constexpr double kVoiceTail = 0.02;

}  // namespace

void CheckRenderLength(const MidiSong& song, const std::string& name) {
  const transcription::TempoClock clock(song);
  double seconds = 0;
  // Overlapping notes each count in full: ten notes held together for an hour make ten hours.
  double voiceSeconds = 0;
  for (const MidiNote& n : song.Notes()) {
    const double end = clock.Seconds(n.endTick) + kVoiceTail;
    seconds = std::max(seconds, end);
    voiceSeconds += end - clock.Seconds(n.startTick);
  }
  const auto text = [](double s) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.1f s", s);
    return std::string(buffer);
  };
  // Written as a negated <= so that a NaN length is refused too.
  if (!(seconds <= kMaxRenderSeconds)) {
    throw InputError(name + ": the song lasts " + text(seconds) + "; synth renders at most " +
                     text(kMaxRenderSeconds) + " (an hour)");
  }
  if (!(voiceSeconds <= kMaxVoiceSeconds)) {
    throw InputError(name + ": the notes add up to " + text(voiceSeconds) +
                     "; synth renders at most " + text(kMaxVoiceSeconds) + " (a day) of notes");
  }
}

Audio RenderSong(const MidiSong& song, const SynthOptions& options) {
  const std::int32_t rate = options.sampleRate;
  const std::int32_t blockLength = rate / 100;  // 10 ms blocks
  const std::int64_t ramp = rate / 100;
  // Below 100 Hz blockLength would be 0, and the block count below divides by it.
  if (rate < 100) throw InputError("sample rate must be at least 100 Hz");
  CheckRenderLength(song, "the song");

  const transcription::TempoClock clock(song);
  std::vector<PendingNote> pending;
  for (const MidiNote& n : song.Notes()) {
    const auto start = static_cast<std::int64_t>(std::llround(clock.Seconds(n.startTick) * rate));
    const auto end = static_cast<std::int64_t>(std::llround(clock.Seconds(n.endTick) * rate));
    // The synthesiser sounds a note 10 ms after its start time.
    pending.push_back({std::max<std::int64_t>(0, start - ramp), std::max(end, start + 1), n.pitch,
                       n.velocity});
  }
  // The block loop takes notes with a single forward cursor, which needs them in start order.
  std::sort(pending.begin(), pending.end(),
            [](const PendingNote& a, const PendingNote& b) { return a.start < b.start; });

  std::int64_t lastSample = 0;
  for (const PendingNote& n : pending) lastSample = std::max(lastSample, n.end + 2 * ramp);
  // Rounded up, plus one spare block. At 44100 Hz a last note ending at sample 44100 gives
  // lastSample 44982, exactly 102 blocks, so 103 are made. An empty song still gets one block.
  const std::int64_t blocks = (lastSample + blockLength - 1) / blockLength + 1;

  Audio audio;
  audio.sampleRate = rate;
  audio.channels = 1;
  audio.samples.resize(static_cast<size_t>(blocks * blockLength));
  std::vector<std::int32_t> work(2 * static_cast<size_t>(blockLength));
  std::vector<Sounding> sounding;
  std::vector<SynthVoice> voices;
  size_t next = 0;
  for (std::int64_t b = 0; b < blocks; ++b) {
    const std::int64_t blockStart = b * blockLength;
    const std::int64_t blockEnd = blockStart + blockLength;
    for (; next < pending.size() && pending[next].start < blockEnd; ++next) {
      const PendingNote& n = pending[next];
      Sounding s{};
      s.voice.note = n.pitch;
      s.voice.velocity = n.velocity;
      // Earlier blocks took all earlier starts, so the offset is never negative. At 44100 Hz a
      // start of 500 falls in the block from 441: startMs is 1 and soundsAt 441 + 485 = 926.
      s.voice.startMs = static_cast<std::int32_t>((n.start - blockStart) * 1000 / rate);
      s.soundsAt = blockStart + (static_cast<std::int64_t>(s.voice.startMs) + 10) * rate / 1000;
      s.releaseAt = n.end;
      sounding.push_back(s);
    }
    for (Sounding& s : sounding) {
      // Runs once per voice, in the block that holds its release; a note may start and be released
      // in the same block.
      if (s.voice.released == 0 && s.releaseAt < blockEnd) {
        s.voice.released = 1;
        s.voice.blocksReleased = 0;
        s.voice.endMs =
            static_cast<std::int32_t>(std::max<std::int64_t>(0, s.releaseAt - blockStart) * 1000 / rate);
        // The fade-out starts at the release, or at the end of the fade-in.
        const std::int64_t fadeOut =
            std::max(blockStart + static_cast<std::int64_t>(s.voice.endMs) * rate / 1000,
                     s.soundsAt + ramp);
        // Continuing that example with a release at 1000: endMs is 2, which gives 970, but the
        // fade-in lasts until 926 + 441 = 1367. The fade-out therefore starts at 1367 and
        // silentFrom is 1808, so the voice is dropped after the block ending at 2205.
        s.silentFrom = fadeOut + ramp;
      }
    }
    voices.clear();
    for (const Sounding& s : sounding) voices.push_back(s.voice);
    CreateSound(audio.samples.data() + blockStart, work.data(), voices.data(), blockLength,
                static_cast<std::int32_t>(voices.size()), options.gain, options.waveform, rate,
                options.a4Frequency);
    // Must come before the removal below, while both lists still have the same order and length.
    for (size_t i = 0; i < sounding.size(); ++i) sounding[i].voice = voices[i];
    // Voices whose fade-out has ended are removed, as a host does.
    std::erase_if(sounding, [&](const Sounding& s) {
      return s.silentFrom >= 0 && s.silentFrom <= blockEnd;
    });
  }
  return audio;
}

}  // namespace korimbal::cli
