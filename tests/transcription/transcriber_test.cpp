// A prepared transcriber: its thread count bounds the threads at work,
// whatever runs at once, and its weights are read once for any number of
// recordings. A suite of its own, since it counts every thread the process
// starts (pthread_create is wrapped below).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "korimbal/transcription/audio.h"
#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/formats.h"
#include "korimbal/transcription/output_files.h"
#include "korimbal/transcription/transcription.h"
#include "korimbal/transcription/writers.h"
#include "temp_path.h"

namespace {

// Threads this process has started and not yet ended, and the most at once.
std::atomic<int> gLive{0};
std::atomic<int> gMost{0};

struct Start {
  void* (*routine)(void*);
  void* argument;
};

void* Counted(void* start) {
  const Start s = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  struct Ending {
    ~Ending() { --gLive; }
  } ending;
  return s.routine(s.argument);
}

}  // namespace

// Every thread of the process starts here, the engine's, the C++ library's
// (std::thread, std::async) and the sanitizers' interceptors' alike.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  const int live = ++gLive;
  for (int most = gMost.load(); live > most && !gMost.compare_exchange_weak(most, live);) {
  }
  const int result = real(thread, attributes, Counted, new Start{routine, argument});
  if (result != 0) --gLive;
  return result;
}

namespace korimbal::transcription {
namespace {

// Notes on a bass line, loud enough for every stage to run.
Recording Music(std::int32_t rate, double seconds, int seed) {
  Recording r;
  r.sampleRate = rate;
  r.channels = 1;
  r.mono.resize(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < r.mono.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const int step = static_cast<int>(t / 0.25);
    const double f = 220.0 * std::pow(2.0, ((step * (5 + seed)) % 12) / 12.0);
    const double decay = std::exp(-4 * std::fmod(t, 0.25));
    r.mono[i] = static_cast<std::int16_t>(9000 * decay * std::sin(2 * M_PI * f * t) +
                                          4000 * std::sin(2 * M_PI * 55.0 * t));
  }
  return r;
}

TEST(Transcriber, RunsOnNoMoreThreadsThanItIsGiven) {
  const std::string wav = TempPath("threads.wav");
  const Recording music = Music(22050, 12, 0);
  Audio audio;
  audio.sampleRate = music.sampleRate;
  audio.channels = 1;
  audio.samples = music.mono;
  WriteWav16(wav, audio);
  using NoteMethod = TranscriptionOptions::NoteMethod;
  for (const NoteMethod method : {NoteMethod::Model, NoteMethod::Spectral}) {
    for (int threads : {1, 2, 3, 6}) {
      TranscriptionOptions options;
      options.threads = threads;
      options.noteMethod = method;
      const int before = gLive.load();
      gMost = before;
      {
        // Files of more than 2^18 samples are read as they are analysed.
        WorkSizes sizes;
        sizes.heldSamples = 1 << 18;
        const Transcriber transcriber(options, sizes);
        // Three recordings at once on the one pool, two read from a file
        // (streamed), one of them written in every format side by side.
        transcriber.ForEach(3, 3, [&](std::size_t i) {
          if (i == 0) {
            transcriber.Transcribe(Music(22050, 9, 1));
          } else if (i == 1) {
            transcriber.TranscribeFile(wav);
          } else {
            std::vector<const OutputFormat*> formats;
            for (const OutputFormat& f : OutputFormats()) formats.push_back(&f);
            WriteOutputs(transcriber.TranscribeFile(wav), TempPath("threads-out"), formats, {wav});
          }
        });
        transcriber.Transcribe(music);
      }
      // The pool's workers and nothing else; the calling thread is one of the `threads`.
      EXPECT_EQ(gMost.load() - before, threads - 1) << static_cast<int>(method) << ", " << threads << " threads";
      EXPECT_EQ(gLive.load(), before);
    }
  }
  std::filesystem::remove(wav);
  for (const OutputFormat& f : OutputFormats()) std::filesystem::remove(OutputPath(TempPath("threads-out"), f));
}

TEST(Transcriber, ReadsItsWeightsFileOnceForEveryRecording) {
  const std::string weights = TempPath("weights.knm");
  std::filesystem::copy_file(KORIMBAL_NOTE_MODEL_FILE, weights, std::filesystem::copy_options::overwrite_existing);
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, weights.c_str(), IN_OPEN), 0);
  TranscriptionOptions options;
  options.noteModel = weights;
  options.threads = 2;
  std::string first;  // the first recording's JSON
  {
    const Transcriber transcriber(options);
    for (int seed = 0; seed < 3; ++seed) {
      const Transcription t = transcriber.Transcribe(Music(22050, 6, seed));
      EXPECT_FALSE(t.notes.empty());
      EXPECT_EQ(t.noteStage.weights, weights);
      if (seed == 0) first = TranscriptionJson(t, "x");
    }
  }
  int opens = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      opens += (event->mask & IN_OPEN) != 0;
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_EQ(opens, 1);
  // The notes of the weights built in, which these are.
  options.noteModel.clear();
  const std::string builtIn = TranscriptionJson(Transcribe(Music(22050, 6, 0), options), "x");
  EXPECT_EQ(builtIn.substr(builtIn.find("\"seconds\"")), first.substr(first.find("\"seconds\"")));
  std::filesystem::remove(weights);
}

TEST(Transcriber, RefusesBadOptionsAndWeightsWhenPrepared) {
  TranscriptionOptions options;
  options.maxBpm = 30;
  EXPECT_THROW(Transcriber{options}, OptionError);
  options = TranscriptionOptions{};
  options.noteModel = TempPath("no-such.knm");
  try {
    const Transcriber transcriber(options);
    ADD_FAILURE() << "a missing weights file was taken";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such.knm"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace korimbal::transcription
