/*
 * Turns a recording's spectrum and onset curve into beat and downbeat probabilities per frame, and
 * compound-metre and tempo-class ones at every kStride-th frame, with a dilated convolutional
 * network. BeatBandStage reduces the spectrum to band levels, flux and harmonic change while its
 * frames arrive; BeatInput joins these with the onset curve into feature rows; BeatModel checks
 * and loads the weights and runs the network over the rows. The recording is cut into chunks that
 * share the constant weights and write separate parts of the output, so they can run in parallel.
 * Each chunk also computes the neighbouring frames its results depend on, so the cut does not
 * change the result.
 */
#include "beat_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "tempo_stage.h"
#include "worker_pool.h"
#include "weights_file.h"

namespace korimbal::transcription {

extern const std::uint8_t kBuiltInBeatModel[];
extern const std::size_t kBuiltInBeatModel_SIZE;

namespace {

// Without a closing zero, so sizeof kMagic is 4, which FromBytes uses both for the comparison and
// for the header's length.
constexpr char kMagic[4] = {'K', 'B', 'M', '\x1a'};
constexpr std::uint32_t kFormatVersion = 2;
// Beat, downbeat, compound metre, then the tempo classes.
constexpr int kFixedOutputs = 3;
constexpr int kLowestBandNote = 24;
// Divides a 16-bit plane value before the logarithm: 32 becomes ln 2 = 0.69 and 65535 about 7.6.
constexpr float kLevelScale = 32.0f;
// The rings of pitch-class profiles: the plane frames an envelope frame
// reads between, and the envelope frames the widest harmonic change spans.
constexpr std::int32_t kFrameRing = 4;
constexpr std::int32_t kChromaRing = 128;
// The change at envelope frame t reads the frames t - w to t + w - 1, so the ring has to keep 2 w
// of them for the widest w; in a smaller one the oldest would already be overwritten.
static_assert(2 * kBeatHarmonyFrames[kBeatHarmonySpans - 1] < kChromaRing);

}  // namespace

// Builds the tables that Plan() reads for each bin: its band, its pitch class and the logarithmic
// level of each 16-bit value, which saves a logarithm per bin and frame. Bins outside the bands
// keep -1 in both maps and are skipped later.
BeatBandStage::BeatBandStage(const AnalysisParams& params)
    : band_(static_cast<std::size_t>(std::max(0, params.semitoneCount * params.binsPerSemitone)), -1),
      count_(kBeatBands, 0),
      pitchClass_(band_.size(), -1),
      classCount_(12, 0),
      level_(65536),
      frameChroma_(kFrameRing * 12),
      chroma_(kChromaRing * 12) {
  bands_.params = params;
  // Per frame the flux of the bands, then their mean levels. The zeros matter, since Plan() adds
  // to these values in place.
  bands_.values.assign(static_cast<std::size_t>(std::max(0, params.frameCount)) * 2 * kBeatBands, 0.0f);
  // As many envelope frames as the onset curve resampled to kEnvelopeRate.
  const auto frames = static_cast<std::size_t>(std::max(0, params.frameCount));
  // At half of kEnvelopeRate, 1000 plane frames give 2000 envelope frames; a fraction is cut off.
  // A rate of 0 or less keeps the frame count and so avoids the division.
  envelopeFrames_ = params.framesPerSecond == kEnvelopeRate || params.framesPerSecond <= 0
                        ? static_cast<std::int32_t>(frames)
                        : static_cast<std::int32_t>(static_cast<double>(frames) * kEnvelopeRate / params.framesPerSecond);
  if (band_.empty()) envelopeFrames_ = 0;
  bands_.harmony.assign(static_cast<std::size_t>(envelopeFrames_) * kBeatHarmonySpans, 0.0f);
  for (std::size_t j = 0; j < band_.size(); ++j) {
    // Counted from the lowest band's first note. With 3 bins a semitone and a lowest note of 21,
    // bin 8 gives 21 + 2 - 24 = -1 and is left out, while bin 9 gives 0 and opens the first band.
    // The pitch class adds the 24 back.
    const int note = params.lowestNote + static_cast<int>(j) / params.binsPerSemitone - kLowestBandNote;
    if (note >= 0 && note < kBeatBands * kBeatBandSemitones) {
      band_[j] = note / kBeatBandSemitones;
      ++count_[static_cast<std::size_t>(band_[j])];
      pitchClass_[j] = (note + kLowestBandNote) % 12;
      ++classCount_[static_cast<std::size_t>(pitchClass_[j])];
    }
  }
  for (int v = 0; v < 65536; ++v) level_[static_cast<std::size_t>(v)] = std::log1p(static_cast<float>(v) / kLevelScale);
}

// Band flux (the rise to the next frame; the last frame's to itself) and
// mean level of every frame whose next frame is in.
void BeatBandStage::Plan(const PlaneWindow& window, std::vector<std::function<void()>>& jobs) {
  const std::int32_t frames = window.frames();
  // A frame's flux needs the frame after it, so the newest frame waits unless the window is
  // complete: with window.end at 100, the frames up to 98 are handled. The maximum keeps the limit
  // from falling behind done_.
  const std::int32_t limit = window.complete ? frames : std::max(done_, window.end - 1);
  if (limit <= done_ || band_.empty()) return;
  const std::int32_t first = done_;
  // One job for the whole stretch, because the rings and the counters in Harmony() go forward
  // frame by frame; jobs of successive calls have to run in that order too. The window is captured
  // by reference and must outlive the job.
  jobs.push_back([this, &window, first, limit, frames] {
    const auto bins = band_.size();
    for (std::int32_t f = first; f < limit; ++f) {
      float* flux = bands_.values.data() + static_cast<std::size_t>(f) * 2 * kBeatBands;
      float* mean = flux + kBeatBands;
      const std::uint16_t* a = window.Row(f);
      const std::uint16_t* b = f + 1 < frames ? window.Row(f + 1) : a;
      for (std::size_t j = 0; j < bins; ++j) {
        const int k = band_[j];
        if (k < 0) continue;
        const float x = level_[a[j]];
        mean[k] += x;
        // A fall counts as 0 in each bin, before the average, so a fading note does not cancel the
        // onset of another in the same band.
        flux[k] += std::max(0.0f, level_[b[j]] - x);
      }
      for (int k = 0; k < kBeatBands; ++k) {
        // A band that no bin falls into stays at 0 instead of becoming 0 / 0.
        if (count_[static_cast<std::size_t>(k)] == 0) continue;
        mean[k] /= static_cast<float>(count_[static_cast<std::size_t>(k)]);
        flux[k] /= static_cast<float>(count_[static_cast<std::size_t>(k)]);
      }
      // The frame's pitch-class profile.
      float* chroma = frameChroma_.data() + static_cast<std::size_t>(f % kFrameRing) * 12;
      // The slot still holds the profile of the frame kFrameRing earlier.
      std::fill(chroma, chroma + 12, 0.0f);
      for (std::size_t j = 0; j < bins; ++j) {
        if (pitchClass_[j] >= 0) chroma[pitchClass_[j]] += level_[a[j]];
      }
      float all = 0;
      for (int k = 0; k < 12; ++k) {
        if (classCount_[static_cast<std::size_t>(k)] > 0) chroma[k] /= static_cast<float>(classCount_[static_cast<std::size_t>(k)]);
        all += chroma[k];
      }
      // Keeps what stands above the profile's average: one class at 1.2 among zeros has the
      // average 0.1 and leaves 1.1, while an even spread over the classes leaves about nothing.
      for (int k = 0; k < 12; ++k) chroma[k] = std::max(0.0f, chroma[k] - all / 12);
      // Called after each frame, not once after the loop: the ring keeps just four plane profiles,
      // so they have to be read before later frames overwrite them.
      Harmony(f + 1);
    }
  });
  // Moved on while planning, before the job has run, so that the next call continues after this
  // stretch.
  done_ = limit;
}

// The envelope frames' profiles that the first planeFrames plane frames
// allow (each read between two plane frames), then the harmonic change of
// every envelope frame whose windows they fill.
void BeatBandStage::Harmony(std::int32_t planeFrames) {
  const AnalysisParams& p = bands_.params;
  const std::int32_t frames = p.frameCount;
  const double step = static_cast<double>(p.framesPerSecond) / kEnvelopeRate;
  for (; chromaDone_ < envelopeFrames_; ++chromaDone_) {
    // The same reading between frames as in BeatInput::Rows, so both describe the same moment;
    // past the last plane frame its profile is held.
    const double at = std::min(static_cast<double>(frames - 1), static_cast<double>(chromaDone_) * step);
    const int i = static_cast<int>(at);
    const int i2 = std::min(frames - 1, i + 1);
    const auto x = static_cast<float>(at - static_cast<double>(i));
    // Stops until the later of the two plane frames is in. At a step of 0.5, envelope frame 3
    // reads at 1.5 and needs the plane frames 1 and 2, so it waits for planeFrames = 3. At a whole
    // position one frame is enough.
    if ((x > 0 ? i2 : i) >= planeFrames) break;
    const float* ca = frameChroma_.data() + static_cast<std::size_t>(i % kFrameRing) * 12;
    const float* cb = x > 0 ? frameChroma_.data() + static_cast<std::size_t>(i2 % kFrameRing) * 12 : ca;
    float* c = chroma_.data() + static_cast<std::size_t>(chromaDone_ % kChromaRing) * 12;
    for (int k = 0; k < 12; ++k) c[k] = ca[k] * (1 - x) + cb[k] * x;
  }
  const std::int32_t reach = kBeatHarmonyFrames[kBeatHarmonySpans - 1];
  const auto at = [&](std::int32_t u, int k) { return chroma_[static_cast<std::size_t>(u % kChromaRing) * 12 + static_cast<std::size_t>(k)]; };
  // A frame waits until the widest window after it is filled, or until the last profile is in;
  // then the windows are cut at the recording's end instead.
  for (; harmonyDone_ < envelopeFrames_ && (chromaDone_ == envelopeFrames_ || harmonyDone_ + reach <= chromaDone_);
       ++harmonyDone_) {
    const std::int32_t t = harmonyDone_;
    for (int s = 0; s < kBeatHarmonySpans; ++s) {
      // Each window summed on its own, in order.
      double before[12] = {}, after[12] = {};
      const int w = kBeatHarmonyFrames[s];
      for (std::int32_t u = std::max(0, t - w); u < t; ++u) {
        for (int k = 0; k < 12; ++k) before[k] += at(u, k);
      }
      for (std::int32_t u = t; u < std::min(envelopeFrames_, t + w); ++u) {
        for (int k = 0; k < 12; ++k) after[k] += at(u, k);
      }
      // One minus the cosine between the profiles summed before and after t: 0 for the same
      // mixture of classes, 1 for no class in common. Sums of (3, 4) and (4, 3) give 1 - 24 / 25 =
      // 0.04. The loudness cancels out.
      double ab = 0, aa = 0, bb = 0;
      for (int k = 0; k < 12; ++k) {
        ab += before[k] * after[k];
        aa += before[k] * before[k];
        bb += after[k] * after[k];
      }
      // Below this a window counts as silent and the change is set to 0, which avoids dividing by
      // zero. Frame 0, with nothing before it, is such a case.
      constexpr double kEmpty = 1e-12;
      bands_.harmony[static_cast<std::size_t>(t) * kBeatHarmonySpans + static_cast<std::size_t>(s)] =
          aa > kEmpty && bb > kEmpty ? static_cast<float>(1 - ab / std::sqrt(aa * bb)) : 0.0f;
    }
  }
}

// Feeds a finished spectrum through the streaming stage, so there is one implementation of the
// bands for both uses.
BeatBands BeatBandsOf(const Spectrum& spectrum) {
  BeatBandStage stage(spectrum.params);
  FeedPlane(spectrum, {&stage});
  return stage.Take();
}

BeatInput::BeatInput(const BeatBands& bands, const std::vector<double>& onset) : bands_(bands), onset_(onset) {
  Init();
}

// bands_ is made from own_, so the class has to declare own_ first: members are initialised in the
// order of their declaration, whatever this list says.
BeatInput::BeatInput(const Spectrum& spectrum, const std::vector<double>& onset)
    : own_(BeatBandsOf(spectrum)), bands_(own_), onset_(onset) {
  Init();
}

// The mean of the positive onset values, by which Rows() divides so that the feature does not
// follow the recording's loudness. For 0, 2, 0, 4 it is 3, and the 4 becomes ln(1 + 4 / 3) = 0.85.
// Without a positive value it is 1, which keeps the division defined.
void BeatInput::Init() {
  double positive = 0;
  std::size_t n = 0;
  for (double v : onset_) {
    if (v > 0) {
      positive += v;
      ++n;
    }
  }
  onsetMean_ = n > 0 ? positive / static_cast<double>(n) : 1.0;
}

// The onset curve sets the number of rows. An empty plane gives 0, because Rows() would have no
// plane frame to read from.
int BeatInput::Frames() const {
  const AnalysisParams& p = bands_.params;
  return p.frameCount > 0 && p.semitoneCount * p.binsPerSemitone > 0 ? static_cast<int>(onset_.size()) : 0;
}

// Writes the rows first to last - 1, so `out` needs room for (last - first) x kBeatFeatures
// values. A row holds the onset, the bands' flux, their mean levels and the harmonic changes, and
// the weights depend on this order. Nothing in the object is changed, so chunks can ask for rows
// at the same time.
void BeatInput::Rows(int first, int last, float* out) const {
  const AnalysisParams& p = bands_.params;
  const int frames = p.frameCount;
  // Envelope frame t reads the plane's frame t * rate / kEnvelopeRate,
  // between frames; a flux over a longer frame is spread over the frames it covers.
  const double step = static_cast<double>(p.framesPerSecond) / kEnvelopeRate;
  // At a step of 0.5 a steady flux of 1 a plane frame becomes 0.5 an envelope frame, so the rise
  // per second stays the same.
  const auto fluxScale = static_cast<float>(step);
  const auto bands = [&](int f) { return bands_.values.data() + static_cast<std::size_t>(f) * 2 * kBeatBands; };
  const auto harmonyFrames = static_cast<int>(bands_.harmony.size() / kBeatHarmonySpans);
  for (int t = first; t < last; ++t) {
    float* row = out + static_cast<std::size_t>(t - first) * kBeatFeatures;
    row[0] = static_cast<float>(std::log1p(std::max(0.0, onset_[static_cast<std::size_t>(t)]) / onsetMean_));
    const double at = std::min(static_cast<double>(frames - 1), static_cast<double>(t) * step);
    const int i = static_cast<int>(at);
    const int i2 = std::min(frames - 1, i + 1);
    const auto x = static_cast<float>(at - static_cast<double>(i));
    const float* fa = bands(i);
    const float* ma = fa + kBeatBands;
    const float* fb = x > 0 ? bands(i2) : fa;
    const float* mb = fb + kBeatBands;
    for (int k = 0; k < kBeatBands; ++k) {
      row[1 + k] = (fa[k] * (1 - x) + fb[k] * x) * fluxScale;
      row[1 + kBeatBands + k] = ma[k] * (1 - x) + mb[k] * x;
    }
    for (int s = 0; s < kBeatHarmonySpans; ++s) {
      // The onset curve may be longer than the harmonic frames; its further rows get 0 instead of
      // a read past the end.
      row[1 + 2 * kBeatBands + s] =
          t < harmonyFrames ? bands_.harmony[static_cast<std::size_t>(t) * kBeatHarmonySpans + static_cast<std::size_t>(s)] : 0.0f;
    }
  }
}

// The rows of the whole recording in one vector, in the layout the Run() overload for a vector
// expects. The overload for a BeatInput fetches the same rows in batches and needs less memory.
std::vector<float> BeatModelInput(const Spectrum& spectrum, const std::vector<double>& onset) {
  const BeatInput input(spectrum, onset);
  std::vector<float> rows(static_cast<std::size_t>(input.Frames()) * kBeatFeatures);
  input.Rows(0, input.Frames(), rows.data());
  return rows;
}

// The layers of one chunk as rings: level 0 the standardised input, level
// 1 the input convolution, level 2 + k block k's output; each holds the
// rows its reader's window spans (2 h + 1 for a window of h either side),
// so a chunk's memory does not grow with its length. Rows outside the
// recording are zeros, as the training's zero padding.
struct BeatModel::Chunk {
  // Keeps the last `size` rows: in a ring of 3, row 5 takes slot 2 over row 2. Reset() does not
  // clear old values, so a row has to be made before it is read; upTo() in RunChunk sees to that.
  struct Ring {
    int size = 1, width = 0;
    std::vector<float> data;
    void Reset(int rows, int w) {
      size = std::max(1, rows);
      width = w;
      data.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(w));
    }
    float* At(int t) { return data.data() + static_cast<std::size_t>(t % size) * static_cast<std::size_t>(width); }
  };
  std::vector<Ring> levels;
  // `hi` and `next` are frame numbers like `lo`, with `hi` one past the last row.
  std::vector<int> lo, hi, next, half;  // per level: its rows, the next to make, its reader's window
  std::vector<float> rows;              // a batch of input rows
  int rowsFirst = 0, rowsEnd = 0;
  std::vector<float> acc, inner;
};

// How many frames to either side an output depends on. An input kernel of 5 and three blocks with
// kernels of 3 give 2 + 1 + 2 + 4 = 9, as the dilation doubles with each block.
int BeatModel::Halo() const {
  int halo = inKernel_ / 2;
  for (int k = 0; k < blocks_; ++k) halo += (1 << k) * (kernel_ / 2);
  return halo;
}

BeatModel BeatModel::Load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw BeatModelError(path + ": cannot open the beat model's weights file");
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) throw BeatModelError(path + ": cannot read the beat model's weights file");
  return FromBytes(bytes, path);
}

// Checks from the outside in: signature, length, version, checksum, then the geometry and the
// tensors. The version comes before the checksum so that a file of another format is reported as
// such, and the geometry is bounded before tensors are sized by it. `name` appears in the error
// messages.
BeatModel BeatModel::FromBytes(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    throw BeatModelError(name + ": not a beat model weights file (no KBM signature)");
  }
  // The signature, eleven fields of four bytes (version to highest bpm) and the checksum: 52 bytes
  // at least.
  if (bytes.size() < sizeof kMagic + 4 * 11 + 4) throw BeatModelError(name + ": truncated (the file ends inside its header)");
  // The reader stops before the last four bytes, which hold the checksum and are not part of the
  // content.
  WeightsReader<BeatModelError> r(bytes, bytes.size() - 4, name);
  r.Text(sizeof kMagic);
  const std::uint32_t version = r.U32();
  if (version != kFormatVersion) {
    r.Fail("format version " + std::to_string(version) + ", this build reads version " + std::to_string(kFormatVersion));
  }
  BeatModel m;
  m.checksum_ = Crc32(bytes.data(), bytes.size() - 4);
  if (StoredChecksum(bytes) != m.checksum_) r.Fail("checksum mismatch: the weights file is corrupt");
  const std::uint32_t features = r.U32(), fps = r.U32();
  if (features != kBeatFeatures || fps != kFramesPerSecond) {
    r.Fail("made for another input (" + std::to_string(features) + " features at " + std::to_string(fps) +
           " frames per second; the engine's are " + std::to_string(kBeatFeatures) + " at 100)");
  }
  int* fields[] = {&m.channels_, &m.inKernel_, &m.kernel_, &m.blocks_};
  // In the order of `fields`. The 63 keeps a kernel's rows within the 64 entries of `taps` in
  // RunChunk; 14 blocks make the widest dilation 1 << 13 = 8192.
  const std::uint32_t limits[] = {256, 63, 63, 14};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t v = r.U32();
    if (v == 0 || v > limits[i]) r.Fail("implausible model geometry");
    *fields[i] = static_cast<int>(v);
  }
  // An odd kernel has as many taps before the frame as after it, which Halo() and the rings' 2 h +
  // 1 rows assume.
  if (m.inKernel_ % 2 == 0 || m.kernel_ % 2 == 0) r.Fail("kernel sizes must be odd");
  const std::uint32_t outputs = r.U32(), classes = r.U32();
  m.lowestBpm_ = r.F32();
  m.highestBpm_ = r.F32();
  if (classes < 2 || classes > 256 || outputs != kFixedOutputs + classes) {
    r.Fail("the model must have 3 outputs (beat, downbeat, compound metre) and 2 .. 256 tempo classes");
  }
  // Written as a negated condition so that NaN is refused as well: comparisons with it are false.
  if (!(m.lowestBpm_ >= 10 && m.highestBpm_ > m.lowestBpm_ && m.highestBpm_ <= 1000)) {
    r.Fail("implausible tempo classes (their range must lie within 10 .. 1000 bpm)");
  }
  m.tempoClasses_ = static_cast<int>(classes);
  const int outs = static_cast<int>(outputs);
  m.note_ = r.Text(r.U32());
  // Six tensors for the input's scaling, the input convolution and the head, and four a block: a
  // model of 3 blocks has 18.
  if (r.U32() != static_cast<std::uint32_t>(6 + 4 * m.blocks_)) r.Fail("expected " + std::to_string(6 + 4 * m.blocks_) + " tensors");
  const int c = m.channels_, f = kBeatFeatures;
  m.shift_ = r.FiniteTensor("input.shift", {f});
  m.scale_ = r.FiniteTensor("input.scale", {f});
  m.inW_ = r.FiniteTensor("in.weight", {c, f, m.inKernel_});
  m.inB_ = r.FiniteTensor("in.bias", {c});
  for (int k = 0; k < m.blocks_; ++k) {
    const std::string block = "block" + std::to_string(k);
    m.convW_.push_back(r.FiniteTensor(block + ".conv.weight", {c, c, m.kernel_}));
    m.convB_.push_back(r.FiniteTensor(block + ".conv.bias", {c}));
    m.mixW_.push_back(r.FiniteTensor(block + ".mix.weight", {c, c}));
    m.mixB_.push_back(r.FiniteTensor(block + ".mix.bias", {c}));
  }
  m.headW_ = r.FiniteTensor("head.weight", {outs, c});
  m.headB_ = r.FiniteTensor("head.bias", {outs});
  if (r.pos() != bytes.size() - 4) r.Fail("unexpected data after the tensors");
  // Convolution weights reordered to [tap][in][out], so the inner loop runs
  // over the output channels.
  auto reorder = [c](const std::vector<float>& w, int ins, int taps) {
    std::vector<float> out(w.size());
    for (int o = 0; o < c; ++o) {
      for (int i = 0; i < ins; ++i) {
        for (int j = 0; j < taps; ++j) {
          // With 2 outputs, 3 inputs and 5 taps, the weight of output 1, input 0 and tap 2 moves
          // from (1 * 3 + 0) * 5 + 2 = 17 to (2 * 3 + 0) * 2 + 1 = 13.
          out[(static_cast<std::size_t>(j) * static_cast<std::size_t>(ins) + static_cast<std::size_t>(i)) * static_cast<std::size_t>(c) + static_cast<std::size_t>(o)] =
              w[(static_cast<std::size_t>(o) * static_cast<std::size_t>(ins) + static_cast<std::size_t>(i)) * static_cast<std::size_t>(taps) + static_cast<std::size_t>(j)];
        }
      }
    }
    return out;
  };
  m.inW_ = reorder(m.inW_, f, m.inKernel_);
  for (int k = 0; k < m.blocks_; ++k) {
    m.convW_[static_cast<std::size_t>(k)] = reorder(m.convW_[static_cast<std::size_t>(k)], c, m.kernel_);
    // With a single tap this is a plain transposition to [in][out]. The head's weights stay
    // [out][in], since logit() sums over the inputs for one output at a time.
    m.mixW_[static_cast<std::size_t>(k)] = reorder(m.mixW_[static_cast<std::size_t>(k)], c, 1);
  }
  return m;
}

namespace {

// The sums of a convolution: acc[o] += the sum over taps j and inputs i of
// w[j][i][o] * rows[j][i], a null row (outside the recording) read as
// zeros, in the order of j and then i. The plain kernel runs over o
// innermost; the fast ones hold 32 outputs' sums in registers (eight of
// four lanes, or four of AVX's eight) while the inputs stream past, the same
// products (no fused multiply-add: -ffp-contract=off) added in the same
// order, so that every kernel gives the plain one's sums bit for bit.
void SumsPlain(float* acc, const float* w, const float* const* rows, int taps, int ins, int outs, int o0 = 0) {
  for (int j = 0; j < taps; ++j) {
    const float* in = rows[j];
    if (in == nullptr) continue;
    const float* wj = w + static_cast<std::size_t>(j) * static_cast<std::size_t>(ins) * static_cast<std::size_t>(outs);
    for (int i = 0; i < ins; ++i) {
      const float v = in[i];
      const float* wi = wj + static_cast<std::size_t>(i) * static_cast<std::size_t>(outs);
      // Starts at o0 so that the fast kernels can hand over the outputs after their last full
      // block.
      for (int o = o0; o < outs; ++o) acc[o] += v * wi[o];
    }
  }
}

// The sums of the 32 outputs from o0 on. It has to be inlined, so that it is compiled for the
// instruction set of the function that calls it.
template <typename V>
__attribute__((always_inline)) inline void SumsBlock(float* acc, const float* w, const float* const* rows, int taps,
                                                     int ins, int outs, int o0) {
  constexpr int kLanes = static_cast<int>(sizeof(V) / sizeof(float));
  constexpr int kRegs = 32 / kLanes;
  V a[kRegs];
  // Starts from what acc holds, usually the bias, and not from zero: adding the bias at the end
  // would round differently from the plain kernel. memcpy allows addresses that are not aligned to
  // a vector.
  for (int r = 0; r < kRegs; ++r) std::memcpy(&a[r], acc + o0 + r * kLanes, sizeof(V));
  for (int j = 0; j < taps; ++j) {
    const float* in = rows[j];
    if (in == nullptr) continue;
    const float* wj = w + static_cast<std::size_t>(j) * static_cast<std::size_t>(ins) * static_cast<std::size_t>(outs) +
                      static_cast<std::size_t>(o0);
    for (int i = 0; i < ins; ++i) {
      V v;
      for (int k = 0; k < kLanes; ++k) v[k] = in[i];
      const float* wi = wj + static_cast<std::size_t>(i) * static_cast<std::size_t>(outs);
      for (int r = 0; r < kRegs; ++r) {
        V x;
        std::memcpy(&x, wi + r * kLanes, sizeof(V));
        a[r] += v * x;
      }
    }
  }
  for (int r = 0; r < kRegs; ++r) std::memcpy(acc + o0 + r * kLanes, &a[r], sizeof(V));
}

using Lanes4 = float __attribute__((vector_size(16)));

// Of 70 outputs, 0 to 31 and 32 to 63 go in blocks and the plain kernel does 64 to 69.
void SumsSse(float* acc, const float* w, const float* const* rows, int taps, int ins, int outs) {
  int o = 0;
  for (; o + 32 <= outs; o += 32) SumsBlock<Lanes4>(acc, w, rows, taps, ins, outs, o);
  if (o < outs) SumsPlain(acc, w, rows, taps, ins, outs, o);
}

#if defined(__x86_64__) || defined(__i386__)
using Lanes8 = float __attribute__((vector_size(32)));

// The attribute allows AVX in this function alone, whatever the rest is built for, so it may run
// only on a processor that has it; RunChunk asks Runs() before choosing it.
__attribute__((target("avx"))) void SumsAvx(float* acc, const float* w, const float* const* rows, int taps, int ins,
                                            int outs) {
  int o = 0;
  for (; o + 32 <= outs; o += 32) SumsBlock<Lanes8>(acc, w, rows, taps, ins, outs, o);
  if (o < outs) SumsPlain(acc, w, rows, taps, ins, outs, o);
}
#else
// On other processors the name stays available to Sums() and does the four-lane work.
void SumsAvx(float* acc, const float* w, const float* const* rows, int taps, int ins, int outs) {
  SumsSse(acc, w, rows, taps, ins, outs);
}
#endif

// Adds to acc, so the caller puts the bias there first. Fastest has no case of its own and would
// run the plain kernel; RunChunk replaces it beforehand.
void Sums(BeatModel::Kernel kernel, float* acc, const float* w, const float* const* rows, int taps, int ins,
          int outs) {
  switch (kernel) {
    case BeatModel::Kernel::Avx: SumsAvx(acc, w, rows, taps, ins, outs); return;
    case BeatModel::Kernel::Sse: SumsSse(acc, w, rows, taps, ins, outs); return;
    default: SumsPlain(acc, w, rows, taps, ins, outs); return;
  }
}

}  // namespace

// Computes the outputs of the frames first to last - 1. Work is pulled from the head down: each
// output frame asks the top level for its row, and that level asks the one below for the rows it
// reads. The source `input` is called from several threads at once when chunks run in parallel, so
// it must allow that.
void BeatModel::RunChunk(const RowSource& input, int frames, int first, int last, Chunk& w,
                         BeatActivation& out) const {
  const int c = channels_;
  const int levels = blocks_ + 2;
  constexpr int kBatch = 256;  // input rows fetched at a time
  // The frames each layer's output is needed at, from the head back.
  std::vector<int> reach(static_cast<std::size_t>(blocks_) + 1, 0);
  // With kernels of 3 and three blocks the entries are 7, 6, 4, 0: the last block is needed just
  // at the output frames, the input convolution 7 frames further on either side.
  for (int k = blocks_ - 1; k >= 0; --k) {
    reach[static_cast<std::size_t>(k)] = reach[static_cast<std::size_t>(k) + 1] + (1 << k) * (kernel_ / 2);
  }
  const int outs = kFixedOutputs + tempoClasses_;
  w.levels.resize(static_cast<std::size_t>(levels));
  w.lo.assign(static_cast<std::size_t>(levels), 0);
  w.hi.assign(static_cast<std::size_t>(levels), 0);
  w.half.assign(static_cast<std::size_t>(levels), 0);
  for (int l = 1; l < levels; ++l) {
    const int r = reach[static_cast<std::size_t>(l - 1)];
    w.lo[static_cast<std::size_t>(l)] = std::max(0, first - r);
    w.hi[static_cast<std::size_t>(l)] = std::min(frames, last + r);
  }
  w.lo[0] = std::max(0, w.lo[1] - inKernel_ / 2);
  w.hi[0] = std::min(frames, w.hi[1] + inKernel_ / 2);
  // Level l is read by level l + 1 over a window of half[l] either side
  // (the head reads one row).
  w.half[0] = inKernel_ / 2;
  for (int k = 0; k < blocks_; ++k) w.half[static_cast<std::size_t>(k) + 1] = (1 << k) * (kernel_ / 2);
  for (int l = 0; l < levels; ++l) {
    // The top level has a window of 0 and so keeps a single row.
    w.levels[static_cast<std::size_t>(l)].Reset(2 * w.half[static_cast<std::size_t>(l)] + 1, l == 0 ? kBeatFeatures : c);
  }
  w.next = w.lo;
  // Empties the batch, as the workspace may come from another chunk: with an old rowsEnd, make()
  // would take that chunk's rows for its own.
  w.rowsFirst = w.rowsEnd = 0;
  w.acc.assign(static_cast<std::size_t>(std::max(c, outs)), 0.0f);
  w.inner.assign(static_cast<std::size_t>(c), 0.0f);

  Kernel kernel = sums_ == Kernel::Fastest ? FastestKernel() : sums_;
  // Falls back where the processor cannot run the kernel asked for; the sums are the same, just
  // slower.
  if (!Runs(kernel)) kernel = Kernel::Sse;
  // The rows of a kernel's taps around t, null outside the recording.
  const float* taps[64];
  const auto tapRows = [&](int count, int dilation, int t, const auto& rowAt) {
    for (int j = 0; j < count; ++j) {
      // A kernel of 3 with dilation 4 reads the rows 6, 10 and 14 for t = 10; for t = 2 the first
      // would be -2 and becomes null.
      const int ts = t + dilation * (j - count / 2);
      taps[j] = ts >= 0 && ts < frames ? rowAt(ts) : nullptr;
    }
    return taps;
  };
  // Makes row t of level l from the rows of level l - 1 around it.
  const auto make = [&](int l, int t) {
    float* o = w.levels[static_cast<std::size_t>(l)].At(t);
    if (l == 0) {
      // The standardised features.
      if (t >= w.rowsEnd) {
        w.rowsFirst = t;
        w.rowsEnd = std::min(w.hi[0], t + kBatch);
        w.rows.resize(static_cast<std::size_t>(w.rowsEnd - w.rowsFirst) * kBeatFeatures);
        input(w.rowsFirst, w.rowsEnd, w.rows.data());
      }
      const float* row = w.rows.data() + static_cast<std::size_t>(t - w.rowsFirst) * kBeatFeatures;
      for (std::size_t i = 0; i < kBeatFeatures; ++i) o[i] = (row[i] - shift_[i]) * scale_[i];
      return;
    }
    Chunk::Ring& below = w.levels[static_cast<std::size_t>(l - 1)];
    const auto rowAt = [&](int ts) { return below.At(ts); };
    if (l == 1) {
      // The input convolution.
      std::copy(inB_.begin(), inB_.end(), w.acc.begin());
      Sums(kernel, w.acc.data(), inW_.data(), tapRows(inKernel_, 1, t, rowAt), inKernel_, kBeatFeatures, c);
      for (int j = 0; j < c; ++j) o[j] = std::max(0.0f, w.acc[static_cast<std::size_t>(j)]);
      return;
    }
    // The residual blocks: x + mix(relu(conv_dilated(x))), then ReLU.
    const auto kk = static_cast<std::size_t>(l - 2);
    std::copy(convB_[kk].begin(), convB_[kk].end(), w.acc.begin());
    Sums(kernel, w.acc.data(), convW_[kk].data(), tapRows(kernel_, 1 << (l - 2), t, rowAt), kernel_, c, c);
    float* y = w.inner.data();
    for (int j = 0; j < c; ++j) y[j] = std::max(0.0f, w.acc[static_cast<std::size_t>(j)]);
    // The sums of the convolution are already in `inner`, so acc can be used again for the mix.
    std::copy(mixB_[kk].begin(), mixB_[kk].end(), w.acc.begin());
    const float* mixed[1] = {y};
    Sums(kernel, w.acc.data(), mixW_[kk].data(), mixed, 1, c, c);
    // Row t is the middle of the window just read, so it is still in the ring.
    const float* x = below.At(t);
    for (int j = 0; j < c; ++j) o[j] = std::max(0.0f, x[j] + w.acc[static_cast<std::size_t>(j)]);
  };
  // Makes level l's rows up to t, and before each the rows below that it
  // reads: a level never runs ahead of its reader by more than its window.
  const auto upTo = [&](const auto& self, int l, int t) -> void {
    // `self` is the lambda itself, which cannot call itself by name. For a row 10 with a window of
    // 4, the level below is made up to 14, and its ring of 9 then holds exactly 6 to 14. Near the
    // end the target is held to the level's last row. Making more rows than that ahead would
    // overwrite ones still to be read.
    const auto ll = static_cast<std::size_t>(l);
    for (; w.next[ll] <= t; ++w.next[ll]) {
      if (l > 0) self(self, l - 1, std::min(w.next[ll] + w.half[ll - 1], w.hi[ll - 1] - 1));
      make(l, w.next[ll]);
    }
  };
  auto logit = [&](int o, const float* x) {
    float sum = headB_[static_cast<std::size_t>(o)];
    for (int j = 0; j < c; ++j) sum += headW_[static_cast<std::size_t>(o * c + j)] * x[j];
    return sum;
  };
  auto sigmoid = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
  const int T = tempoClasses_;
  // The frames have to rise, since the rings cannot go back.
  for (int t = first; t < last; ++t) {
    upTo(upTo, levels - 1, t);
    const float* x = w.levels[static_cast<std::size_t>(levels) - 1].At(t);
    out.beat[static_cast<std::size_t>(t)] = sigmoid(logit(0, x));
    out.downbeat[static_cast<std::size_t>(t)] = sigmoid(logit(1, x));
    // Counted from the recording's start, not the chunk's, so each coarse row is written by
    // exactly one chunk.
    if (t % BeatActivation::kStride != 0) continue;
    // The metre's and the tempo's outputs at every kStride-th frame: a
    // softmax over the tempo classes.
    const auto row = static_cast<std::size_t>(t / BeatActivation::kStride);
    out.compound[row] = sigmoid(logit(2, x));
    float* tempo = out.tempo.data() + row * static_cast<std::size_t>(T);
    float top = -std::numeric_limits<float>::infinity();
    for (int i = 0; i < T; ++i) {
      tempo[i] = logit(kFixedOutputs + i, x);
      top = std::max(top, tempo[i]);
    }
    float sum = 0;
    for (int i = 0; i < T; ++i) {
      // The largest value is subtracted first, so the exponentials stay at 1 or below and the sum
      // at 1 or above. Values of 100 and 99 become 1 and 0.37, then 0.73 and 0.27; exp(100) itself
      // would overflow a float.
      tempo[i] = std::exp(tempo[i] - top);
      sum += tempo[i];
    }
    for (int i = 0; i < T; ++i) tempo[i] /= sum;
  }
}

BeatActivation BeatModel::Run(const std::vector<float>& input, int frames, int threads, int chunkFrames) const {
  // The sign is checked before the conversion to size_t, which would turn a negative count into a
  // huge one.
  if (frames < 0 || input.size() != static_cast<std::size_t>(frames) * kBeatFeatures) {
    throw std::invalid_argument("beat model: the input needs frames x " + std::to_string(kBeatFeatures) + " values");
  }
  return Run(
      [&](int first, int last, float* rows) {
        std::copy(input.begin() + static_cast<std::ptrdiff_t>(first) * kBeatFeatures,
                  input.begin() + static_cast<std::ptrdiff_t>(last) * kBeatFeatures, rows);
      },
      frames, threads, chunkFrames);
}

BeatActivation BeatModel::Run(const BeatInput& input, int threads, int chunkFrames) const {
  return Run([&](int first, int last, float* rows) { input.Rows(first, last, rows); }, input.Frames(), threads,
             chunkFrames);
}

// The other overloads end here. The outputs get their full size before the chunks start, so that
// these write into fixed places and never resize a shared vector.
BeatActivation BeatModel::Run(const RowSource& input, int frames, int threads, int chunkFrames) const {
  BeatActivation out;
  out.frames = frames;
  out.beat.assign(static_cast<std::size_t>(frames), 0.0f);
  out.downbeat.assign(static_cast<std::size_t>(frames), 0.0f);
  out.tempoClasses = tempoClasses_;
  out.lowestBpm = lowestBpm_;
  out.highestBpm = highestBpm_;
  out.compound.assign(static_cast<std::size_t>(out.Rows()), 0.0f);
  out.tempo.assign(static_cast<std::size_t>(out.Rows()) * static_cast<std::size_t>(tempoClasses_), 0.0f);
  if (frames == 0) return out;
  // Without a given length each thread gets one share, but at least four halos: the halo at both
  // ends is computed in addition, so this keeps the extra work to about half at most. 10000 frames
  // on 3 threads make chunks of 3334.
  const int unit = chunkFrames > 0 ? chunkFrames
                                   : std::max(4 * Halo(), (frames + std::max(1, threads) - 1) / std::max(1, threads));
  const int units = (frames + unit - 1) / unit;
  ForEachTogetherWith<Chunk>(threads, static_cast<std::size_t>(units), [&](Chunk& chunk, std::size_t u) {
    const int first = static_cast<int>(u) * unit;
    RunChunk(input, frames, first, std::min(frames, first + unit), chunk, out);
  });
  return out;
}

// Parsed at the first call and then shared. The initialisation of a local static is thread-safe,
// and if FromBytes throws, the next call tries again.
const BeatModel& BuiltInBeatModel() {
  static const BeatModel model = BeatModel::FromBytes(
      std::vector<std::uint8_t>(kBuiltInBeatModel, kBuiltInBeatModel + kBuiltInBeatModel_SIZE),
      "the built-in beat model");
  return model;
}

}  // namespace korimbal::transcription
