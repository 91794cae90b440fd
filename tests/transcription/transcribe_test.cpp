// The whole transcription is the same for every thread count and length:
// the JSON text and the picture's bytes, not only the spectrum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korimbal/transcription/audio.h"
#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/transcription.h"
#include "korimbal/transcription/writers.h"
#include "temp_path.h"

namespace korimbal::transcription {
namespace {

// Tones an octave or a fifth apart every 0.4 s over a low drone, with noise
// bursts: energy in every octave level and onsets to find.
Recording TonesAndNoise(std::int32_t rate, std::int64_t frames) {
  Recording r;
  r.sampleRate = rate;
  r.channels = 1;
  r.mono.resize(static_cast<size_t>(frames));
  std::uint32_t noise = 12345;
  for (std::int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int step = static_cast<int>(t / 0.4);
    const double f = 440.0 * std::pow(2.0, ((step * 7) % 31 - 12) / 12.0);
    noise = noise * 1664525u + 1013904223u;
    const double burst = std::fmod(t, 1.6) < 0.05 ? static_cast<double>(noise >> 16) - 32768.0 : 0;
    const double v = 9000 * std::sin(2 * M_PI * f * t) + 5000 * std::sin(2 * M_PI * 41.2 * t) +
                     0.2 * burst;
    r.mono[static_cast<size_t>(i)] = static_cast<std::int16_t>(v);
  }
  return r;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Output {
  std::string json;
  std::string png;
  std::string refusal;
};

Output TranscribeWith(const Recording& r, int threads) {
  TranscriptionOptions options;
  options.threads = threads;
  Output out;
  try {
    const Transcription t = Transcribe(r, options);
    out.json = TranscriptionJson(t, "input");
    const std::string path = TempPath("threads.png");
    WriteTranscriptionPng(path, t);
    out.png = FileBytes(path);
    std::remove(path.c_str());
  } catch (const InputError& e) {
    out.refusal = e.what();
  }
  return out;
}

TEST(Transcribe, GivesTheSameFilesForEveryThreadCountAndLength) {
  struct Length {
    std::int32_t rate;
    double seconds;
  };
  // From one frame (refused alike) through lengths shorter than the threads
  // times the shortest chunk to a minute.
  const Length lengths[] = {{22050, 0.01}, {44100, 0.02}, {22050, 0.33}, {44100, 1.7},
                            {22050, 7.9},  {44100, 7.9},  {22050, 60.0}};
  for (const Length& length : lengths) {
    const Recording r = TonesAndNoise(length.rate, std::llround(length.seconds * length.rate));
    const Output one = TranscribeWith(r, 1);
    for (int threads : {2, 3, 7, 11, 16, 32}) {
      const Output many = TranscribeWith(r, threads);
      const std::string where = std::to_string(length.seconds) + " s at " +
                                std::to_string(length.rate) + " Hz, " + std::to_string(threads) +
                                " threads";
      EXPECT_EQ(many.refusal, one.refusal) << where;
      EXPECT_TRUE(many.json == one.json) << where;
      EXPECT_TRUE(many.png == one.png) << where;
    }
    if (length.seconds >= 0.3) {
      EXPECT_FALSE(one.json.empty()) << one.refusal;
    }
  }
}

// A file read whole or as it is analysed, in chunks of the analysis short
// and long, on one thread or several: the same files, with either note
// stage. The chunks of 37 frames cut the model's units, the onset curve's
// pieces and the picture's columns anywhere.
TEST(Transcribe, GivesTheSameFilesWhetherAFileIsHeldOrStreamedAndHoweverItIsCut) {
  const Recording music = TonesAndNoise(22050, 22050 * 45);
  Audio audio;
  audio.sampleRate = music.sampleRate;
  audio.channels = 1;
  audio.samples = music.mono;
  const std::string wav = TempPath("streamed.wav");
  WriteWav16(wav, audio);
  using NoteMethod = TranscriptionOptions::NoteMethod;
  for (const NoteMethod method : {NoteMethod::Model, NoteMethod::Spectral}) {
    TranscriptionOptions options;
    options.noteMethod = method;
    options.threads = 1;
    const Transcription reference = Transcriber(options).TranscribeFile(wav);
    const std::string json = TranscriptionJson(reference, wav);
    const std::string png = TempPath("streamed.png");
    WriteTranscriptionPng(png, reference);
    const std::string picture = FileBytes(png);
    struct Cut {
      int threads;
      int chunkFrames;
      bool streamed;
    };
    for (const Cut cut : {Cut{1, 0, true}, Cut{3, 0, true}, Cut{4, 37, true}, Cut{2, 37, false}, Cut{7, 1000, true}}) {
      options.threads = cut.threads;
      WorkSizes sizes;
      sizes.chunkFrames = cut.chunkFrames;
      if (cut.streamed) sizes.heldSamples = 0;
      const Transcription t = Transcriber(options, sizes).TranscribeFile(wav);
      const std::string where = std::to_string(static_cast<int>(method)) + ": " + std::to_string(cut.threads) +
                                " threads, chunks of " + std::to_string(cut.chunkFrames) +
                                (cut.streamed ? ", streamed" : ", held");
      EXPECT_TRUE(TranscriptionJson(t, wav) == json) << where;
      WriteTranscriptionPng(png, t);
      EXPECT_TRUE(FileBytes(png) == picture) << where;
    }
    std::remove(png.c_str());
  }
  std::remove(wav.c_str());
}

}  // namespace
}  // namespace korimbal::transcription
