// Nothing to hear, nothing to say: a dither-only recording and steady noise
// get no notes, key or chords, and a warning that says why; the JSON holds
// null for them. Bars where nothing sounds have no chord; a recording whose
// channels cancel in the mono mix is read from their difference. A file
// streamed as it is analysed says the same as one read whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "korimbal/transcription/audio.h"
#include "korimbal/transcription/errors.h"

#include "korimbal/transcription/transcription.h"
#include "korimbal/transcription/writers.h"
#include "temp_path.h"

namespace korimbal::transcription {
namespace {

// White noise of ±amplitude; with `leak` below 1, summed with that leak
// (brown noise, its level falling 6 dB an octave).
Recording Noise(int amplitude, double seconds, double leak = 0) {
  Recording r;
  r.sampleRate = 22050;
  r.channels = 1;
  std::uint32_t state = 99;
  double sum = 0;
  for (int i = 0; i < static_cast<int>(seconds * r.sampleRate); ++i) {
    state = state * 1664525u + 1013904223u;
    const int white = static_cast<int>(state >> 16) % (2 * amplitude + 1) - amplitude;
    sum = leak * sum + white;
    r.mono.push_back(static_cast<std::int16_t>(leak > 0 ? std::lround(sum * (1 - leak)) : white));
  }
  return r;
}

// Decaying tones of C major at 120 bpm (C2 under every fourth) after
// `silence` seconds of digital silence, as interleaved 16-bit stereo with
// the right channel `right` times the left.
std::vector<std::int16_t> Arpeggio(double silence, int right) {
  constexpr int kRate = 22050;
  const int pitches[] = {60, 64, 67, 72};
  std::vector<std::int16_t> pcm(static_cast<size_t>((silence + 6) * kRate) * 2);
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    const double t = static_cast<double>(i) / kRate - silence;
    const int beat = static_cast<int>(std::floor(t / 0.5));
    const double into = t - 0.5 * beat;
    if (t < 0 || beat >= 12 || into >= 0.45) continue;
    const auto tone = [&](int pitch) { return std::sin(2 * M_PI * 440 * std::pow(2, (pitch - 69) / 12.0) * into); };
    double x = 0.3 * tone(pitches[beat % 4]) + (beat % 4 == 0 ? 0.2 * tone(48) : 0);
    x *= std::exp(-3 * into);
    pcm[2 * i] = static_cast<std::int16_t>(std::lround(x * 32767));
    pcm[2 * i + 1] = static_cast<std::int16_t>(right * pcm[2 * i]);
  }
  return pcm;
}

TEST(Transcribe, ReportsNoNotesKeyOrChordsWhereThereIsNothingToHearOrOnlyNoise) {
  struct Case {
    const char* name;
    Recording recording;
    const char* warning;
  };
  const Case cases[] = {
      {"dither at -84 dBFS", Noise(2, 10), "nothing to hear"},
      {"white noise at -6 dBFS", Noise(16000, 10), "steady noise"},
      {"white noise, 5 s", Noise(12000, 5), "steady noise"},
      {"brown noise", Noise(16000, 10, 0.99), "steady noise"},
  };
  for (const Case& c : cases) {
    const Transcription t = Transcribe(c.recording, TranscriptionOptions{});
    EXPECT_TRUE(t.notes.empty()) << c.name;
    EXPECT_FALSE(t.key.has_value()) << c.name;
    EXPECT_TRUE(t.chords.empty()) << c.name;
    std::string warnings;
    for (const std::string& w : t.warnings) warnings += w + "\n";
    EXPECT_NE(warnings.find(c.warning), std::string::npos) << c.name << ": " << warnings;
    const nlohmann::json json = nlohmann::json::parse(TranscriptionJson(t, "noise"));
    EXPECT_TRUE(json["notes"].empty()) << c.name;
    EXPECT_TRUE(json["key"].is_null()) << c.name;
    EXPECT_TRUE(json["chords"].is_null()) << c.name;
    EXPECT_EQ(json["warnings"].size(), t.warnings.size()) << c.name;
  }
  // Nor a tempo, whichever beat stage reads them (the onsets' periodicity
  // alone finds one in white noise).
  for (const auto method : {TranscriptionOptions::BeatMethod::Model, TranscriptionOptions::BeatMethod::Onsets}) {
    TranscriptionOptions options;
    options.beatMethod = method;
    for (const Case& c : cases) {
      const nlohmann::json json = nlohmann::json::parse(TranscriptionJson(Transcribe(c.recording, options), "noise"));
      EXPECT_TRUE(json["tempo"].is_null() && json["meter"].is_null() && json["downbeat"].is_null() &&
                  json["beats"].empty())
          << c.name << ", beat method " << static_cast<int>(method);
    }
  }
}

TEST(Transcribe, BarsWhereNothingSoundsHaveNoChord) {
  // 2.5 s of silence before the first note: the long windows of low notes
  // reach into it, yet no chord sounds there.
  const std::vector<std::int16_t> pcm = Arpeggio(2.5, 1);
  const Transcription t = Transcribe(RecordingFromPcm16(pcm.data(), static_cast<std::int64_t>(pcm.size() / 2), 2,
                                                        22050, "arpeggio"), {});
  ASSERT_FALSE(t.chords.empty());
  // The tones sound from 2.5 s to 8.45 s: a bar outside that is N, a bar
  // that holds some of them is not.
  int silent = 0;
  for (const ChordSpan& c : t.chords) {
    const bool sounds = c.start < 8.45 && c.end > 2.5;
    silent += c.end <= 2.5;
    EXPECT_EQ(c.label == "N", !sounds) << c.start << " .. " << c.end << ": " << c.label;
  }
  EXPECT_GT(silent, 0);
}

TEST(Transcribe, ChannelsThatCancelInTheMixAreReadFromTheirDifference) {
  const std::vector<std::int16_t> same = Arpeggio(0.5, 1), opposite = Arpeggio(0.5, -1);
  const auto transcribe = [](const std::vector<std::int16_t>& pcm) {
    return Transcribe(RecordingFromPcm16(pcm.data(), static_cast<std::int64_t>(pcm.size() / 2), 2, 22050, "a"), {});
  };
  const Transcription left = transcribe(same), antiphase = transcribe(opposite);
  ASSERT_FALSE(left.notes.empty());
  ASSERT_EQ(antiphase.notes.size(), left.notes.size());
  for (size_t i = 0; i < left.notes.size(); ++i) {
    EXPECT_EQ(antiphase.notes[i].pitch, left.notes[i].pitch) << i;
    EXPECT_DOUBLE_EQ(antiphase.notes[i].onset, left.notes[i].onset) << i;
  }
  ASSERT_FALSE(antiphase.warnings.empty());
  EXPECT_NE(antiphase.warnings[0].find("cancel each other out"), std::string::npos) << antiphase.warnings[0];
  for (const std::string& w : left.warnings) EXPECT_EQ(w.find("cancel"), std::string::npos) << w;
}

// Streamed, the file's loudness is indexed as it is read and its noise
// measured frame by frame, its channels' fold chosen on the first reading:
// the same words as the file read whole.
TEST(Transcribe, SaysTheSameOfAStreamedFile) {
  struct Case {
    const char* name;
    Audio audio;
  };
  const auto stereo = [](const std::vector<std::int16_t>& pcm) {
    Audio a;
    a.sampleRate = 22050;
    a.channels = 2;
    a.samples = pcm;
    return a;
  };
  const auto mono = [](const Recording& r) {
    Audio a;
    a.sampleRate = r.sampleRate;
    a.channels = 1;
    a.samples = r.mono;
    return a;
  };
  const Case cases[] = {
      {"silence before the notes", stereo(Arpeggio(2.5, 1))},
      {"channels that cancel", stereo(Arpeggio(0.5, -1))},
      {"white noise", mono(Noise(12000, 5))},
      {"brown noise", mono(Noise(16000, 10, 0.99))},
  };
  const std::string wav = TempPath("nothing.wav");
  for (const Case& c : cases) {
    WriteWav16(wav, c.audio);
    const std::string held = TranscriptionJson(Transcriber({}).TranscribeFile(wav), wav);
    WorkSizes sizes;
    sizes.heldSamples = 0;
    for (int threads : {1, 3}) {
      TranscriptionOptions options;
      options.threads = threads;
      EXPECT_EQ(TranscriptionJson(Transcriber(options, sizes).TranscribeFile(wav), wav), held)
          << c.name << ", " << threads << " threads";
    }
  }
  std::remove(wav.c_str());
}

}  // namespace
}  // namespace korimbal::transcription
