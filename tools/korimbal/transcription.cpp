#include "transcription.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "chords.h"
#include "chunked_analysis.h"
#include "errors.h"

namespace korimbal::cli {
namespace {

constexpr int kTicksPerQuarter = 960;
constexpr int kTicksPerBar = 4 * kTicksPerQuarter;  // 3840, the library's bar
constexpr int kTempoCurveSize = 180;
// A cycle spans 8 to 16 samples on the level where a bin is correlated.
constexpr int kSamplesPerCycle = 16;
// Frames of the onset curve's peak window (a quarter of it is the window).
constexpr int kPeakWindowFrames = 40;
// Cycles of a note's frequency by which VdToNote's onsets come early.
constexpr double kOnsetLagCycles = 5.0;
// The diatonic bonus of the chord scores, percent of the profile's largest entry.
constexpr int kDiatonicBonusPercent = 10;

// The tempo map of the transcription: a pickup bar of four quarters from
// 0 s to the first downbeat (left out when the downbeat is at 0), then the
// estimated tempo. Seconds of the song equal seconds of the recording.
struct TempoMap {
  double downbeat = 0;  // s
  double tempo = 120;   // bpm
  std::int64_t downbeatTick() const { return downbeat > 0.0005 ? kTicksPerBar : 0; }
  double Ticks(double seconds) const {
    const double beat = 60.0 / tempo;
    if (seconds < downbeat && downbeatTick() > 0) return seconds / downbeat * kTicksPerBar;
    return static_cast<double>(downbeatTick()) + (seconds - downbeat) / beat * kTicksPerQuarter;
  }
};

std::vector<TempoSegment> LibraryTempoMap(const TempoMap& map) {
  std::vector<TempoSegment> pieces;
  const double downbeatMs = map.downbeat * 1000;
  if (map.downbeatTick() > 0) {
    pieces.push_back(TempoSegment{0, 0, 0, 0, kTicksPerBar / downbeatMs});
  }
  pieces.push_back(TempoSegment{static_cast<double>(map.downbeatTick()), downbeatMs, 0, 0,
                                kTicksPerQuarter * map.tempo / 60000.0});
  return pieces;
}

MidiSong SongTempo(const TempoMap& map) {
  MidiSong song;
  song.ticksPerQuarter = kTicksPerQuarter;
  song.beatsPerBar = 4;
  if (map.downbeatTick() > 0) {
    song.tempos.push_back({0, std::max<std::int64_t>(1, std::llround(map.downbeat * 1e6 / 4))});
  }
  song.tempos.push_back({map.downbeatTick(), std::llround(60e6 / map.tempo)});
  return song;
}

void EstimateTempo(const std::vector<std::uint16_t>& plane, const AnalysisParams& p,
                   Transcription& out) {
  const std::int32_t bins = p.semitoneCount * p.binsPerSemitone;
  std::vector<std::int32_t> flux(static_cast<size_t>(p.frameCount));
  std::vector<std::int32_t> onset(static_cast<size_t>(p.frameCount));
  if (wfd2dvol_awd(plane.data(), flux.data(), onset.data(), p.frameCount, bins,
                   kPeakWindowFrames) != 0) {
    throw InternalError("the onset curve could not be computed");
  }
  out.tempoCurve.assign(kTempoCurveSize, 0.0);
  double rough = 120;
  std::int32_t downbeatMs = 0;
  if (dfttempo_awd(out.tempoCurve.data(), onset.data(), p.frameCount, p.framesPerSecond, 0,
                   &rough, &downbeatMs) != 0) {
    throw InternalError("the tempo estimation could not get its memory");
  }
  // The fine scan in steps of 0.01 bpm around the best whole tempo.
  std::vector<double> fine(101);
  double tempo = rough;
  if (dfttempo_awd(fine.data(), onset.data(), p.frameCount, p.framesPerSecond,
                   static_cast<std::int32_t>(std::lround(rough)), &tempo, &downbeatMs) != 0) {
    throw InternalError("the tempo estimation could not get its memory");
  }
  out.tempo = tempo;
  out.downbeat = downbeatMs / 1000.0;
}

}  // namespace

std::int64_t CountNoteStarts(const std::vector<std::int32_t>& table, std::int32_t columns,
                             std::int32_t steps) {
  // CreateNoteData begins a note at every cell that is not 0, except a -1
  // that continues the note before it: a -1 after a 0 (or at step 0) is a
  // note of its own. VdToNote can give a one-frame segment of level 0,
  // whose cells are a lone -1.
  std::int64_t starts = 0;
  for (std::int32_t c = 0; c < columns; ++c) {
    bool sounding = false;
    for (std::int32_t s = 0; s < steps; ++s) {
      const std::int32_t cell = table[static_cast<size_t>(s) * static_cast<size_t>(columns) +
                                      static_cast<size_t>(c)];
      if (cell != 0 && (cell != -1 || !sounding)) ++starts;
      sounding = cell != 0;
    }
  }
  return starts;
}

namespace {

// Note segments from the plane, on the tempo map's grid, read out as events.
void ExtractNotes(const std::vector<std::uint16_t>& plane, const AnalysisParams& p,
                  const TranscribeSettings& s, const TempoMap& map, Transcription& out) {
  const std::int32_t bins = p.semitoneCount * p.binsPerSemitone;
  NoteParams np{};
  np.frameCount = p.frameCount;
  np.semitoneCount = p.semitoneCount;
  np.frameStride = bins;
  np.spectrumBase = plane.data();
  np.binsPerSemitone = p.binsPerSemitone;
  np.framesPerSecond = p.framesPerSecond;
  np.lowestNote = p.lowestNote;
  np.gridDivision = s.gridDivision;
  np.sensitivity = s.sensitivity;
  np.scanLowNote = p.lowestNote;
  np.scanNoteCount = p.semitoneCount;
  np.maxPolyphony = s.polyphony;
  np.monophonic = s.polyphony == 1 ? 1 : 0;

  std::vector<std::uint16_t> activity(static_cast<size_t>(p.frameCount) *
                                      static_cast<size_t>(p.semitoneCount));
  std::vector<std::int32_t> work(static_cast<size_t>(std::max(p.semitoneCount, 1)));
  DelDrum(0, activity.data(), &np, work.data());
  std::vector<NoteSegment> segments(65536);
  const std::int32_t found = VdToNote(activity.data(), &np, segments.data());
  segments.resize(static_cast<size_t>(found));
  activity = {};
  // VdToNote looks for a note's steepest rise within a quarter second after
  // the frame where the note's forward quarter-second average first reaches
  // half the threshold. A low note's long window rises more slowly than
  // that, so its onset lands early, by about a third of the half window
  // (15 cycles): the onset is moved later by that much.
  for (NoteSegment& seg : segments) {
    const double f = s.a4Frequency * std::pow(2.0, (p.lowestNote + seg.column - 69) / 12.0);
    const auto shift = static_cast<std::int32_t>(std::lround(kOnsetLagCycles / f * p.framesPerSecond));
    seg.startFrame = std::min(seg.startFrame + shift, seg.endFrame - 1);
  }

  const std::vector<TempoSegment> pieces = LibraryTempoMap(map);
  const std::int64_t stepTicks = kTicksPerBar / s.gridDivision;
  // Room for the latest end step and one step beyond, so that every note
  // ends where its run of cells ends.
  const double endTicks = map.Ticks(static_cast<double>(p.frameCount) / p.framesPerSecond);
  const std::int64_t steps = static_cast<std::int64_t>(endTicks) / stepTicks + 3;
  std::vector<std::int32_t> table(static_cast<size_t>(steps * p.semitoneCount), 0);
  CreateNoteTable(table.data(), segments.data(), &np, found, pieces.data(),
                  static_cast<std::int32_t>(pieces.size()));
  std::vector<std::int32_t> limitWork(3072);
  LimitNote(table.data(), &np, limitWork.data(), static_cast<std::int32_t>(steps));
  std::vector<NoteEvent> events(static_cast<size_t>(
      CountNoteStarts(table, p.semitoneCount, static_cast<std::int32_t>(steps))));
  const std::int32_t count =
      CreateNoteData(table.data(), events.data(), &np, static_cast<std::int32_t>(steps));
  events.resize(static_cast<size_t>(count));
  SortNote(events.data(), count);

  out.song = SongTempo(map);
  for (const NoteEvent& e : events) {
    const int pitch = (e.noteWord >> 8) & 0x7F;
    const int velocity = std::clamp((e.noteWord >> 16) & 0xFF, 1, 127);
    if (e.extent <= e.start) continue;
    out.song.notes.push_back(MidiNote{e.start, e.extent, pitch, velocity, 0});
    out.notes.push_back(TranscribedNote{out.song.Seconds(e.start), out.song.Seconds(e.extent),
                                        pitch, velocity});
  }
}

// Pitch-class profiles of frame ranges of the plane (AnlChord1), every
// octave weighing alike.
class ProfileReader {
 public:
  ProfileReader(const std::vector<std::uint16_t>& plane, const AnalysisParams& p)
      : p_(p),
        work_(static_cast<size_t>(1024 + std::min(p.semitoneCount, 1024))),
        octaveWeights_(static_cast<size_t>((p.lowestNote + p.semitoneCount) / 12 + 1), 1.0) {
    cp_.semitoneCount = std::min(p.semitoneCount, 1024);
    cp_.frameStride = p.semitoneCount * p.binsPerSemitone;
    cp_.lowestNote = p.lowestNote;
    cp_.spectrumBase = plane.data();
    cp_.binsPerSemitone = p.binsPerSemitone;
  }
  // Profile index 0 is the pitch class of semitone 0.
  int firstClass() const { return ((p_.lowestNote % 12) + 12) % 12; }
  std::array<std::int32_t, 12> Seconds(double start, double end) {
    const auto first = static_cast<std::int32_t>(std::max(0.0, start) * p_.framesPerSecond);
    const auto last = std::min<std::int32_t>(p_.frameCount, static_cast<std::int32_t>(end * p_.framesPerSecond));
    std::array<std::int32_t, 12> profile{};
    AnlChord1(0, &cp_, profile.data(), work_.data(), octaveWeights_.data(), first, last, 0);
    return profile;
  }
  std::array<double, 12> ByPitchClass(const std::array<std::int32_t, 12>& profile) const {
    std::array<double, 12> classes{};
    for (int i = 0; i < 12; ++i) {
      classes[static_cast<size_t>((firstClass() + i) % 12)] = profile[static_cast<size_t>(i)];
    }
    return classes;
  }

 private:
  const AnalysisParams& p_;
  ChordParams cp_{};
  std::vector<double> work_;
  std::vector<double> octaveWeights_;
};

// The bars of the tempo map: the pickup bar (when the downbeat is not at 0)
// and the bars from the downbeat on, the last one cut at the end.
std::vector<std::pair<double, double>> Bars(double downbeat, double beat, double seconds) {
  std::vector<std::pair<double, double>> bars;
  if (downbeat > 0.0005) bars.emplace_back(0.0, downbeat);
  for (double t = downbeat; t < seconds; t += 4 * beat) {
    bars.emplace_back(t, std::min(t + 4 * beat, seconds));
  }
  return bars;
}

// dfttempo_awd's downbeat moved by whole beats to the bar phase whose whole
// bars hold the clearest chords: the largest sum of best chord scores per
// unit of profile. Bars that straddle a chord change mix two chords and
// score less. The library's phase stays unless another scores more.
double AlignDownbeat(ProfileReader& reader, const ChordScorer& scorer, double downbeat,
                     double beat, double seconds) {
  double best = downbeat;
  double bestFit = -1;
  for (int shift = 0; shift < 4; ++shift) {
    double candidate = downbeat + shift * beat;
    if (candidate >= 4 * beat) candidate -= 4 * beat;
    double score = 0;
    double mass = 0;
    for (auto [start, end] : Bars(candidate, beat, seconds)) {
      if (end - start < 4 * beat - 1e-9) continue;  // pickup and cut bars
      const std::array<std::int32_t, 12> profile = reader.Seconds(start, end);
      score += scorer.BestScore(profile);
      for (std::int32_t v : profile) mass += std::max(0, v);
    }
    const double fit = mass > 0 ? score / mass : 0;
    if (fit > bestFit) {
      bestFit = fit;
      best = candidate;
    }
  }
  return best;
}

// The beat grid and, per bar, the best chord.
void RecogniseChords(ProfileReader& reader, const ChordScorer& scorer, const TempoMap& map,
                     Transcription& out) {
  const double beat = 60.0 / map.tempo;
  for (double t = map.downbeat - std::floor(map.downbeat / beat) * beat; t < out.seconds;
       t += beat) {
    out.beats.push_back(t);
  }
  for (auto [start, end] : Bars(map.downbeat, beat, out.seconds)) {
    out.chords.push_back(ChordSpan{start, end, scorer.BestLabel(reader.Seconds(start, end))});
  }
}

}  // namespace

std::vector<std::int16_t> NormalizedMono(const Audio& audio) {
  // Two passes over the recording (peak, then samples), so that a long one
  // needs no wide copy.
  const std::int64_t frames = audio.frames();
  const int channels = audio.channels;
  const auto mean = [&](std::int64_t i) {
    std::int32_t sum = 0;
    for (int c = 0; c < channels; ++c) sum += audio.samples[static_cast<size_t>(i * channels + c)];
    return sum / channels;
  };
  std::int32_t peak = 0;
  for (std::int64_t i = 0; i < frames; ++i) peak = std::max(peak, std::abs(mean(i)));
  if (peak == 0) return {};
  std::vector<std::int16_t> out(static_cast<size_t>(frames));
  for (std::int64_t i = 0; i < frames; ++i) {
    out[static_cast<size_t>(i)] = static_cast<std::int16_t>(static_cast<std::int64_t>(mean(i)) * 29000 / peak);
  }
  return out;
}

AnalysisParams TranscriptionParams(const TranscribeSettings& settings, std::int32_t sampleRate,
                                   std::int64_t sampleCount) {
  AnalysisParams p{};
  p.sampleCount = static_cast<std::int32_t>(sampleCount);
  p.sampleRate = sampleRate;
  p.bitsPerSample = 16;
  p.channels = 1;
  p.lowestNote = settings.lowestNote;
  p.semitoneCount = settings.noteCount;
  p.binsPerSemitone = settings.binsPerSemitone;
  p.samplesPerCycle = kSamplesPerCycle;
  p.flags = ANA_MIX;
  p.frameCount = static_cast<std::int32_t>(sampleCount * settings.framesPerSecond / sampleRate);
  p.framesPerSecond = settings.framesPerSecond;
  p.sampleOffset = 0;
  p.windowShape = 1;
  return p;
}

Transcription Transcribe(const Audio& audio, const TranscribeSettings& settings,
                         const std::function<void(double)>& progress) {
  if (audio.frames() == 0) throw InputError("the recording holds no samples");
  if (audio.frames() > INT32_MAX / 2) throw InputError("the recording is too long to analyse");
  const std::vector<std::int16_t> mono = NormalizedMono(audio);
  if (mono.empty()) throw InputError("the recording is silent");

  Transcription out;
  out.seconds = audio.seconds();
  out.params = TranscriptionParams(settings, audio.sampleRate, audio.frames());
  if (out.params.frameCount < 2) throw InputError("the recording is too short to analyse");

  ChunkedAnalysis job;
  job.pcm = mono.data();
  job.params = out.params;
  job.a4Frequency = settings.a4Frequency;
  job.plane = 0;
  job.threads = std::max(1, settings.threads);
  job.progress = progress;
  out.plane = AnalyzeInChunks(job);

  EstimateTempo(out.plane, out.params, out);
  ProfileReader reader(out.plane, out.params);
  const Key key = EstimateKey(reader.ByPitchClass(reader.Seconds(0, out.seconds)));
  out.key = key.Label();
  const ChordScorer scorer(reader.firstClass(), key, kDiatonicBonusPercent);
  out.downbeat = AlignDownbeat(reader, scorer, out.downbeat, 60.0 / out.tempo, out.seconds);
  const TempoMap map{out.downbeat, out.tempo};
  ExtractNotes(out.plane, out.params, settings, map, out);
  RecogniseChords(reader, scorer, map, out);
  return out;
}

}  // namespace korimbal::cli
