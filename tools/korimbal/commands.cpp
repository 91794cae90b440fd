/*
 * Carries out the jobs that render, compare, describe, stretch and convert files, each as one
 * function that takes its filled command struct and shares no state with the others. A job that
 * writes a file goes through OutputFile: the data goes to a temporary path, Commit follows once it
 * is complete, and the summary line comes last. Problems leave as InputError or OutputError with
 * the file's name in front, so the caller decides on the exit code.
 */
#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "engine.h"
#include "errors.h"
#include "korimbal.h"
#include "korimbal/transcription/output_files.h"
#include "korimbal/transcription/stretch.h"
#include "scoring.h"

namespace korimbal::cli {
namespace {

// The one-line summary goes to standard output, unless the output file went
// there (korimbal synth a.mid /dev/stdout | aplay): then those bytes are the
// file's alone and the summary goes to standard error.
std::FILE* SummaryStream(const std::string& output) {
  // Device and inode together identify a file whatever path leads to it, so /dev/stdout and the
  // redirected file's own name both match. If either call fails, standard output is used. The
  // output has to exist by now, so callers ask after Commit.
  struct stat file {};
  struct stat out {};
  if (stat(output.c_str(), &file) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
      file.st_dev == out.st_dev && file.st_ino == out.st_ino) {
    return stderr;
  }
  return stdout;
}

}  // namespace

void RunSynth(const SynthCommand& command) {
  const MidiSong song = ReadMidiFile(command.input);
  const std::size_t notes = song.Notes().size();
  if (notes == 0) throw InputError(command.input + ": the MIDI file holds no notes");
  // Stands before RenderSong so that an overlong song is refused before its audio is made.
  CheckRenderLength(song, command.input);
  OutputFile out(command.output, {command.input});
  const Audio audio = RenderSong(song, command.options);
  out.Write([&](const std::string& path) { WriteWav16(path, audio); });
  out.Commit();
  std::fprintf(SummaryStream(command.output), "%s: %zu notes, %.2f s at %d Hz\n",
               command.output.c_str(), notes, audio.seconds(), audio.sampleRate);
}

void RunScore(const ScoreCommand& command) {
  const MidiSong reference = ReadMidiFile(command.reference);
  const MidiSong estimate = ReadMidiFile(command.estimate);
  const std::vector<NoteOnset> ref = Onsets(reference);
  const std::vector<NoteOnset> est = Onsets(estimate);
  // Both scores use the same onsets and tolerance; the last argument decides whether the pitch
  // must match as well. The tolerance is in seconds and is printed in milliseconds: 0.05 shows as
  // 50 ms.
  const OnsetScore note = ScoreOnsets(ref, est, command.tolerance, true);
  const OnsetScore onset = ScoreOnsets(ref, est, command.tolerance, false);
  std::printf("reference notes  %d\nestimated notes  %d\n", note.reference, note.estimated);
  std::printf("note F1          %.4f  (precision %.4f, recall %.4f; onset within %.0f ms, same pitch)\n",
              note.f1, note.precision, note.recall, command.tolerance * 1000);
  std::printf("onset F1         %.4f  (precision %.4f, recall %.4f; onset within %.0f ms)\n",
              onset.f1, onset.precision, onset.recall, command.tolerance * 1000);
}

namespace {

// Full scale is 32768, so a peak of 16384 gives 20 * log10(0.5), about -6.0 dBFS. Silence is
// handled apart and prints as -inf.
double Dbfs(std::int32_t peak) {
  return peak > 0 ? 20.0 * std::log10(peak / 32768.0) : -INFINITY;
}

}  // namespace

void RunInfo(const InfoCommand& command) {
  // One reading, so that a pipe works too.
  const Audio audio = ReadAudio(command.input);
  const AudioInfo& info = audio.info;
  std::int32_t left = 0;
  std::int32_t right = 0;
  const std::int64_t frames = audio.frames();
  // GetWVol meters one block; the recording is metered in blocks of at most
  // 2^20 frames and the largest peaks kept.
  constexpr std::int64_t kBlock = 1 << 20;
  for (std::int64_t first = 0; first < frames; first += kBlock) {
    // The last block takes what is left: 2500000 frames are metered as 1048576, 1048576 and
    // 402848. A recording without frames skips the loop and keeps peaks of 0.
    const auto count = static_cast<std::int32_t>(std::min(kBlock, frames - first));
    std::int32_t l = 0;
    std::int32_t r = 0;
    // The samples are interleaved, so a frame index has to be multiplied by the channel count to
    // reach its first value.
    GetWVol(audio.samples.data() + first * audio.channels, 16, audio.channels == 2 ? 2 : 1, 0,
            count, &l, &r);
    left = std::max(left, l);
    right = std::max(right, r);
  }
  std::printf("file        %s\n", command.input.c_str());
  std::printf("format      %s\n", info.format.c_str());
  std::printf("rate        %d Hz\n", info.sampleRate);
  std::printf("channels    %d%s\n", info.channels,
              info.channels > 2 ? " (read as stereo)" : "");
  std::printf("length      %.3f s (%lld frames)\n", audio.seconds(),
              static_cast<long long>(audio.frames()));
  if (audio.channels == 2) {
    std::printf("peak        left %d (%.1f dBFS), right %d (%.1f dBFS)\n", left, Dbfs(left),
                right, Dbfs(right));
  } else {
    std::printf("peak        %d (%.1f dBFS)\n", left, Dbfs(left));
  }
}

namespace {

// %g drops trailing zeros, so 1.5 reads "1.5" in the message where std::to_string would give
// "1.500000".
std::string FactorText(double factor) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", factor);
  return text;
}

}  // namespace

void RunStretch(const StretchCommand& command) {
  const Audio audio = ReadAudio(command.input);
  if (audio.frames() == 0) throw InputError(command.input + ": the recording holds no samples");
  // Computed as a double, so a long recording times the factor cannot overflow before the test.
  const double outputFrames = static_cast<double>(audio.frames()) * command.factor;
  // Both lengths are limited to 200 million frames, about 69 minutes at 48000 Hz. The input needs
  // its own test: at factor 0.25, 400 million frames would come out as only 100 million.
  if (outputFrames > 2e8 || audio.frames() > 200000000) {
    throw InputError(command.input + ": too long to stretch by " + FactorText(command.factor));
  }
  // Blocks of a tenth of a second; joins at the smallest waveform
  // difference, equal-power cross-fades (TimeStretch's mode 2).
  transcription::StretchSettings settings;
  settings.outputSpan = 0.2;
  // The ratio of the two spans sets the stretch: factor 2 pairs 0.1 s of input with 0.2 s of
  // output.
  settings.inputSpan = settings.outputSpan / command.factor;
  settings.mode = 2;
  OutputFile file(command.output, {command.input});
  Audio out;
  out.sampleRate = audio.sampleRate;
  out.channels = audio.channels;
  try {
    const std::vector<std::uint8_t> bytes = transcription::StretchPcm(
        audio.samples.data(), audio.frames(), audio.channels, 16, audio.sampleRate, settings);
    // The stretched audio comes back as bytes, two to a 16-bit sample, and is copied over
    // unchanged.
    out.samples.resize(bytes.size() / 2);
    std::memcpy(out.samples.data(), bytes.data(), bytes.size());
  } catch (const InputError& e) {
    // Rethrown with the file's name in front, which StretchPcm is not given.
    throw InputError(command.input + ": " + e.what());
  }
  file.Write([&](const std::string& path) { WriteWav16(path, out); });
  file.Commit();
  std::fprintf(SummaryStream(command.output), "%s: %.3f s stretched to %.3f s\n",
               command.output.c_str(), audio.seconds(), out.seconds());
}

void RunConvert(const ConvertCommand& command) {
  std::error_code error;
  // The overload with an error code does not throw, so a path that cannot be examined is also
  // reported as missing.
  if (!std::filesystem::exists(command.input, error)) throw InputError(command.input + ": no such file");
  OutputFile file(command.output, {command.input});
  // The library converts the WAV files of more than 16 bits; everything else
  // that libsndfile reads goes through it.
  const std::int32_t result = ConvWavFormat(command.input.c_str(), file.temporaryPath().c_str());
  // One code covers a failed read and a failed write; opening the input again tells which of the
  // two to report.
  if (result == -1) {
    std::ifstream probe(command.input, std::ios::binary);
    if (!probe) throw InputError(command.input + ": cannot read");
    throw OutputError(command.output + ": cannot write");
  }
  // The file is not one that ConvWavFormat converts, so it is read through libsndfile and written
  // to the same temporary output.
  if (result == -2) {
    const Audio audio = ReadAudio(command.input);
    file.Write([&](const std::string& path) { WriteWav16(path, audio); });
  }
  // The figures of the summary are taken from the converted file, not the input, and before
  // Commit, while the temporary path still holds it.
  const AudioInfo info = ReadAudioInfo(file.temporaryPath());
  file.Commit();
  std::fprintf(SummaryStream(command.output), "%s: 16-bit PCM WAV, %d Hz, %d channels, %.3f s\n",
               command.output.c_str(), info.sampleRate, info.channels,
               static_cast<double>(info.frames) / info.sampleRate);
}

}  // namespace korimbal::cli
