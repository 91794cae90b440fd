// Writes or checks the fingerprint of a build: the tone spectrum (both window
// shapes) and the note events of a fixed stereo test signal. The Linux build
// writes it; a Windows build compares its own with the Linux one, which must
// be equal, except that at most 1e-5 of the spectrum values may differ by 1
// where the platforms' pow differs in the last bit. Differing values are
// named on the output.
//
//   fingerprint write FILE
//   fingerprint compare FILE   (exit 77 when FILE does not exist)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korimbal.h"

namespace {

constexpr int32_t kSampleRate = 44100;
constexpr int32_t kSeconds = 2;
constexpr int32_t kFramesPerSecond = 50;
constexpr int32_t kLowestNote = 36;
constexpr int32_t kSemitones = 60;
constexpr int32_t kBins = 2;
constexpr int32_t kN = kSemitones * kBins;
constexpr int32_t kFrames = kSeconds * kFramesPerSecond;
constexpr int32_t kGridDivision = 32;
constexpr int32_t kSteps = 40;
constexpr int kSkipped = 77;

// A triangle wave of an integer period, in integers only, so that every
// platform builds the same signal.
int32_t Triangle(int64_t n, int32_t period, int32_t amplitude) {
  const auto t = static_cast<int32_t>(n % period);
  const int32_t distance = t < period - t ? t : period - t;
  return static_cast<int32_t>(4LL * amplitude * distance / period) - amplitude;
}

// Left: a melody of four notes of 0.5 s (periods near C4, E4, G4, C5); right:
// a held bass near C3 under a little noise from a linear congruential
// generator.
std::vector<int16_t> TestSignal() {
  const int32_t periods[] = {169, 134, 113, 84};
  const int32_t count = kSeconds * kSampleRate;
  std::vector<int16_t> pcm(2 * static_cast<size_t>(count));
  uint32_t noise = 12345;
  for (int32_t n = 0; n < count; ++n) {
    const int32_t note = n / (kSampleRate / 2);
    const int32_t inNote = n % (kSampleRate / 2);
    const int32_t left = inNote < kSampleRate * 4 / 10 ? Triangle(n, periods[note], 9000) : 0;
    noise = noise * 1664525u + 1013904223u;
    const int32_t right = Triangle(n, 337, 6000) + static_cast<int32_t>(noise >> 24) - 128;
    pcm[2 * static_cast<size_t>(n)] = static_cast<int16_t>(left);
    pcm[2 * static_cast<size_t>(n) + 1] = static_cast<int16_t>(right);
  }
  return pcm;
}

struct Fingerprint {
  std::vector<uint16_t> spectrum;  // window shape 0, then 1
  std::vector<NoteEvent> events;
};

bool Compute(Fingerprint& out) {
  const std::vector<int16_t> pcm = TestSignal();
  AnalysisParams a{};
  a.sampleCount = kSeconds * kSampleRate;
  a.sampleRate = kSampleRate;
  a.bitsPerSample = 16;
  a.channels = 2;
  a.lowestNote = kLowestNote;
  a.semitoneCount = kSemitones;
  a.binsPerSemitone = kBins;
  a.samplesPerCycle = 16;
  a.flags = ANA_MIX | ANA_SIDE | ANA_MID;
  a.frameCount = kFrames;
  a.framesPerSecond = kFramesPerSecond;
  const size_t perShape = 5 * static_cast<size_t>(kN) * kFrames;
  out.spectrum.assign(2 * perShape, 0);
  for (int32_t shape = 0; shape < 2; ++shape) {
    a.windowShape = shape;
    if (AnalyzeWaveData2(pcm.data(), out.spectrum.data() + shape * perShape, nullptr, &a,
                         440.0) != 0) {
      return false;
    }
  }

  // The note chain on the mix plane of the trapezoid spectrum.
  NoteParams p{};
  p.frameCount = kFrames;
  p.semitoneCount = kSemitones;
  p.frameStride = 5 * kN;
  p.spectrumBase = out.spectrum.data();
  p.binsPerSemitone = kBins;
  p.framesPerSecond = kFramesPerSecond;
  p.lowestNote = kLowestNote;
  p.gridDivision = kGridDivision;
  p.sensitivity = 25;
  p.scanLowNote = kLowestNote;
  p.scanNoteCount = kSemitones;
  p.maxPolyphony = 4;
  std::vector<uint16_t> activity(static_cast<size_t>(kFrames) * kSemitones);
  std::vector<int32_t> work(kSemitones);
  if (DelDrum(0, activity.data(), &p, work.data()) != 0) return false;
  std::vector<NoteSegment> segments(KORIMBAL_MAX_NOTE_SEGMENTS);
  const int32_t segmentCount = VdToNote(activity.data(), &p, segments.data());
  if (segmentCount < 0) return false;
  const TempoSegment tempo[] = {{0.0, 0.0, 0.0, 0.0, 0.96}};
  std::vector<int32_t> table(static_cast<size_t>(kSteps) * kSemitones, 0);
  if (CreateNoteTable(table.data(), segments.data(), &p, segmentCount, tempo, 1) != 0) {
    return false;
  }
  std::vector<int32_t> limitWork(KORIMBAL_LIMITNOTE_WORK_SIZE);
  if (LimitNote(table.data(), &p, limitWork.data(), kSteps) != 0) return false;
  out.events.assign(static_cast<size_t>(kSteps) * kSemitones + 1, NoteEvent{});
  const int32_t eventCount = CreateNoteData(table.data(), out.events.data(), &p, kSteps);
  if (eventCount < 0) return false;
  out.events.resize(static_cast<size_t>(eventCount));
  return SortNote(out.events.data(), eventCount) == 0;
}

// The file: "KRFP", the value count, the values (16 bits each), the event
// count, the events (four 32-bit integers each); all little-endian.
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string Serialise(const Fingerprint& f) {
  std::string s = "KRFP";
  Put32(s, static_cast<uint32_t>(f.spectrum.size()));
  for (const uint16_t v : f.spectrum) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  }
  Put32(s, static_cast<uint32_t>(f.events.size()));
  for (const NoteEvent& e : f.events) {
    for (const int32_t v : {e.start, e.extent, e.noteWord, e.displayFlag}) {
      Put32(s, static_cast<uint32_t>(v));
    }
  }
  return s;
}

class Reader {
 public:
  explicit Reader(std::string data) : data_(std::move(data)) {}
  bool Get(uint32_t& v, int bytes) {
    if (pos_ + static_cast<size_t>(bytes) > data_.size()) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i) {
      v |= static_cast<uint32_t>(static_cast<unsigned char>(data_[pos_++])) << (8 * i);
    }
    return true;
  }
  bool Magic() {
    pos_ = 4;
    return data_.compare(0, 4, "KRFP") == 0;
  }
  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  std::string data_;
  size_t pos_ = 0;
};

bool Deserialise(std::string data, Fingerprint& f) {
  Reader r(std::move(data));
  uint32_t count = 0;
  if (!r.Magic() || !r.Get(count, 4) || count > (1u << 24)) return false;
  f.spectrum.resize(count);
  for (uint16_t& v : f.spectrum) {
    uint32_t value = 0;
    if (!r.Get(value, 2)) return false;
    v = static_cast<uint16_t>(value);
  }
  if (!r.Get(count, 4) || count > (1u << 20)) return false;
  f.events.resize(count);
  for (NoteEvent& e : f.events) {
    for (int32_t* field : {&e.start, &e.extent, &e.noteWord, &e.displayFlag}) {
      uint32_t value = 0;
      if (!r.Get(value, 4)) return false;
      *field = static_cast<int32_t>(value);
    }
  }
  return r.AtEnd();
}

// Where a spectrum value sits: window shape, plane, bin, frame.
std::string Describe(size_t index) {
  const size_t perShape = 5 * static_cast<size_t>(kN) * kFrames;
  const size_t shape = index / perShape;
  const size_t inShape = index % perShape;
  const size_t frame = inShape / (5 * kN);
  const size_t plane = inShape % (5 * kN) / kN;
  const size_t bin = inShape % kN;
  return "shape " + std::to_string(shape) + " plane " + std::to_string(plane) + " bin " +
         std::to_string(bin) + " frame " + std::to_string(frame);
}

int Compare(const Fingerprint& mine, const Fingerprint& reference) {
  if (mine.spectrum.size() != reference.spectrum.size()) {
    std::printf("spectrum sizes differ: %zu here, %zu in the reference\n", mine.spectrum.size(),
                reference.spectrum.size());
    return 1;
  }
  size_t offByOne = 0;
  size_t worse = 0;
  for (size_t i = 0; i < mine.spectrum.size(); ++i) {
    const int32_t d = static_cast<int32_t>(mine.spectrum[i]) - reference.spectrum[i];
    if (d == 0) continue;
    if (d == 1 || d == -1) {
      ++offByOne;
    } else {
      ++worse;
    }
    std::printf("spectrum %s: %u here, %u in the reference\n", Describe(i).c_str(),
                mine.spectrum[i], reference.spectrum[i]);
  }
  const auto allowed = static_cast<size_t>(static_cast<double>(mine.spectrum.size()) * 1e-5);
  std::printf("%zu spectrum values, %zu differ by 1 (at most %zu may), %zu by more\n",
              mine.spectrum.size(), offByOne, allowed, worse);
  bool eventsEqual = mine.events.size() == reference.events.size();
  for (size_t i = 0; eventsEqual && i < mine.events.size(); ++i) {
    eventsEqual = std::memcmp(&mine.events[i], &reference.events[i], sizeof(NoteEvent)) == 0;
    if (!eventsEqual) {
      const NoteEvent& a = mine.events[i];
      const NoteEvent& b = reference.events[i];
      std::printf("note event %zu: {%d, %d, %#x, %d} here, {%d, %d, %#x, %d} in the reference\n",
                  i, a.start, a.extent, static_cast<unsigned>(a.noteWord), a.displayFlag,
                  b.start, b.extent, static_cast<unsigned>(b.noteWord), b.displayFlag);
    }
  }
  std::printf("%zu note events here, %zu in the reference: %s\n", mine.events.size(),
              reference.events.size(), eventsEqual ? "equal" : "different");
  return worse == 0 && offByOne <= allowed && eventsEqual ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "compare") != 0)) {
    std::fprintf(stderr, "usage: fingerprint write|compare FILE\n");
    return 2;
  }
  Fingerprint mine;
  if (!Compute(mine)) {
    std::printf("the analysis or the note chain failed\n");
    return 1;
  }
  if (std::strcmp(argv[1], "write") == 0) {
    // A fingerprint without notes or without sound would compare nothing.
    size_t nonZero = 0;
    for (const uint16_t v : mine.spectrum) nonZero += v != 0 ? 1 : 0;
    std::printf("%zu spectrum values (%zu non-zero), %zu note events\n", mine.spectrum.size(),
                nonZero, mine.events.size());
    if (mine.events.empty() || nonZero < mine.spectrum.size() / 4) return 1;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    const std::string data = Serialise(mine);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return out.good() ? 0 : 1;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::printf("no reference at %s: build and test the release preset first\n", argv[2]);
    return kSkipped;
  }
  Fingerprint reference;
  if (!Deserialise(std::string(std::istreambuf_iterator<char>(in), {}), reference)) {
    std::printf("%s is no fingerprint\n", argv[2]);
    return 1;
  }
  return Compare(mine, reference);
}
