#include "note_model.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "weights_file.h"
#include "worker_pool.h"

namespace korimbal::transcription {
namespace {

constexpr char kMagic[4] = {'K', 'N', 'M', '\x1a'};
constexpr std::uint32_t kFormatVersion = 2;
constexpr int kOutputs = 4;  // onset, frame, offset, velocity; then the families' logits
constexpr int kHeads = kOutputs + kFamilyCount;
constexpr int kS = NoteModel::kSemitones;

using Reader = WeightsReader<NoteModelError>;

// One semitone row of one channel. Sums go into a local Row, which nothing
// else can point into, so the compiler vectorises the loops below without
// run-time alias checks (also under -O2's cheap cost model).
using Row = std::array<float, kS>;

// acc += w * row: the inner loop of the plain kernel.
inline void AddScaled(Row& acc, const float* row, float w) {
  for (int k = 0; k < kS; ++k) acc[static_cast<std::size_t>(k)] += w * row[k];
}

// Every layer is made of one sum: out[o][.] = bias[o] (0 without a bias) +
// sum_i weight[o * stride + i] * rows[i][.], over the `ins` rows of 84
// semitones that the layer reads (a frame's channels, the taps of a
// depthwise kernel, a row read at another semitone), in the order of i,
// for `outs` outputs whose rows lie outStride apart.
using Mix = void (*)(const float* const* rows, int ins, const float* weight, int stride, const float* bias,
                     int outs, float* out, int outStride);

// The faithful kernel: one output row at a time, its sums in a Row.
void MixPlain(const float* const* rows, int ins, const float* weight, int stride, const float* bias, int outs,
              float* out, int outStride) {
  for (int o = 0; o < outs; ++o) {
    Row acc;
    acc.fill(bias != nullptr ? bias[o] : 0.0f);
    for (int i = 0; i < ins; ++i) AddScaled(acc, rows[i], weight[o * stride + i]);
    std::copy(acc.begin(), acc.end(), out + o * outStride);
  }
}

// The fast kernel: four outputs by twelve semitones at a time, their sums
// held in registers while the input rows stream past, so that every input
// load serves four outputs and no sum goes to memory until it is done. Each
// sum is the plain kernel's: the same products (no fused multiply-add:
// -ffp-contract=off) added in the same order of i, so the results are equal
// bit for bit (tests/transcription/note_model_test.cpp compares the two).
using Lanes = float __attribute__((vector_size(16)));
constexpr int kLanes = 4, kVectors = 3, kBlock = kLanes * kVectors;
static_assert(kS % kBlock == 0, "the semitones are whole blocks");

inline Lanes LoadLanes(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <int kOuts>
void MixBlock(const float* const* rows, int ins, const float* weight, int stride, const float* bias, float* out,
              int outStride) {
  for (int k0 = 0; k0 < kS; k0 += kBlock) {
    Lanes acc[kOuts][kVectors];
    for (int o = 0; o < kOuts; ++o) {
      const float b = bias != nullptr ? bias[o] : 0.0f;
      for (int v = 0; v < kVectors; ++v) acc[o][v] = Lanes{b, b, b, b};
    }
    for (int i = 0; i < ins; ++i) {
      const float* x = rows[i] + k0;
      const Lanes x0 = LoadLanes(x), x1 = LoadLanes(x + kLanes), x2 = LoadLanes(x + 2 * kLanes);
      for (int o = 0; o < kOuts; ++o) {
        const float wi = weight[o * stride + i];
        const Lanes wv = {wi, wi, wi, wi};
        acc[o][0] += wv * x0;
        acc[o][1] += wv * x1;
        acc[o][2] += wv * x2;
      }
    }
    for (int o = 0; o < kOuts; ++o) std::memcpy(out + o * outStride + k0, acc[o], sizeof acc[o]);
  }
}

void MixBlocked(const float* const* rows, int ins, const float* weight, int stride, const float* bias, int outs,
                float* out, int outStride) {
  int o = 0;
  for (; o + 4 <= outs; o += 4) {
    MixBlock<4>(rows, ins, weight + o * stride, stride, bias != nullptr ? bias + o : nullptr, out + o * outStride,
                outStride);
  }
  for (; o < outs; ++o) {
    MixBlock<1>(rows, ins, weight + o * stride, stride, bias != nullptr ? bias + o : nullptr, out + o * outStride,
                outStride);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same kernel in AVX's registers: four outputs by 24 semitones (three
// registers of eight lanes each) at a time, the last twelve semitones as
// one register of eight and one of four. AVX's multiplications and
// additions round as SSE's do (and no fused multiply-add is used), so its
// results are the plain kernel's bit for bit too, on any machine; it runs
// where the processor has AVX.
using Lanes8 = float __attribute__((vector_size(32)));

__attribute__((target("avx"))) inline Lanes8 LoadLanes8(const float* p) {
  Lanes8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <int kOuts>
__attribute__((target("avx"))) void MixBlockAvx(const float* const* rows, int ins, const float* weight, int stride,
                                                const float* bias, float* out, int outStride) {
  constexpr int kWideBlock = 24, kWideBlocks = 3;
  static_assert(kWideBlock * kWideBlocks + kBlock == kS, "84 semitones: three blocks of 24 and one of 12");
  for (int k0 = 0; k0 < kWideBlock * kWideBlocks; k0 += kWideBlock) {
    Lanes8 acc[kOuts][3];
    for (int o = 0; o < kOuts; ++o) {
      const float b = bias != nullptr ? bias[o] : 0.0f;
      for (int v = 0; v < 3; ++v) acc[o][v] = Lanes8{b, b, b, b, b, b, b, b};
    }
    for (int i = 0; i < ins; ++i) {
      const float* x = rows[i] + k0;
      const Lanes8 x0 = LoadLanes8(x), x1 = LoadLanes8(x + 8), x2 = LoadLanes8(x + 16);
      for (int o = 0; o < kOuts; ++o) {
        const float wi = weight[o * stride + i];
        const Lanes8 wv = {wi, wi, wi, wi, wi, wi, wi, wi};
        acc[o][0] += wv * x0;
        acc[o][1] += wv * x1;
        acc[o][2] += wv * x2;
      }
    }
    for (int o = 0; o < kOuts; ++o) std::memcpy(out + o * outStride + k0, acc[o], sizeof acc[o]);
  }
  constexpr int k0 = kWideBlock * kWideBlocks;
  Lanes8 wide[kOuts];
  Lanes narrow[kOuts];
  for (int o = 0; o < kOuts; ++o) {
    const float b = bias != nullptr ? bias[o] : 0.0f;
    wide[o] = Lanes8{b, b, b, b, b, b, b, b};
    narrow[o] = Lanes{b, b, b, b};
  }
  for (int i = 0; i < ins; ++i) {
    const float* x = rows[i] + k0;
    const Lanes8 x8 = LoadLanes8(x);
    const Lanes x4 = LoadLanes(x + 8);
    for (int o = 0; o < kOuts; ++o) {
      const float wi = weight[o * stride + i];
      wide[o] += Lanes8{wi, wi, wi, wi, wi, wi, wi, wi} * x8;
      narrow[o] += Lanes{wi, wi, wi, wi} * x4;
    }
  }
  for (int o = 0; o < kOuts; ++o) {
    std::memcpy(out + o * outStride + k0, &wide[o], sizeof wide[o]);
    std::memcpy(out + o * outStride + k0 + 8, &narrow[o], sizeof narrow[o]);
  }
}

// One output's whole row of 84 semitones at a time (ten registers of eight
// lanes and one of four): the depthwise layers' sums, which read rows that
// no other output reads, go on in eleven independent chains.
__attribute__((target("avx"))) void MixRowAvx(const float* const* rows, int ins, const float* weight,
                                              const float* bias, float* out) {
  constexpr int kWide = kS / 8;
  static_assert(kWide * 8 + 4 == kS, "84 semitones: ten registers of eight and one of four");
  const float b = bias != nullptr ? *bias : 0.0f;
  Lanes8 wide[kWide];
  for (Lanes8& v : wide) v = Lanes8{b, b, b, b, b, b, b, b};
  Lanes narrow = {b, b, b, b};
  for (int i = 0; i < ins; ++i) {
    const float* x = rows[i];
    const float wi = weight[i];
    const Lanes8 w8 = {wi, wi, wi, wi, wi, wi, wi, wi};
    for (int v = 0; v < kWide; ++v) wide[v] += w8 * LoadLanes8(x + 8 * v);
    narrow += Lanes{wi, wi, wi, wi} * LoadLanes(x + 8 * kWide);
  }
  std::memcpy(out, wide, sizeof wide);
  std::memcpy(out + 8 * kWide, &narrow, sizeof narrow);
}

__attribute__((target("avx"))) void MixAvx(const float* const* rows, int ins, const float* weight, int stride,
                                           const float* bias, int outs, float* out, int outStride) {
  if (outs == 1) {
    MixRowAvx(rows, ins, weight, bias, out);
    return;
  }
  int o = 0;
  for (; o + 4 <= outs; o += 4) {
    MixBlockAvx<4>(rows, ins, weight + o * stride, stride, bias != nullptr ? bias + o : nullptr,
                   out + o * outStride, outStride);
  }
  for (; o < outs; ++o) {
    MixBlockAvx<1>(rows, ins, weight + o * stride, stride, bias != nullptr ? bias + o : nullptr,
                   out + o * outStride, outStride);
  }
}

bool HasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}
#else
constexpr Mix MixAvx = nullptr;
bool HasAvx() { return false; }
#endif

// x = max(x, 0) over n values
inline void Relu(float* x, int n) {
  for (int j = 0; j < n; ++j) x[j] = x[j] > 0.0f ? x[j] : 0.0f;
}

// The last `capacity` frames of one layer's output: each layer keeps only
// the frames the next layer's kernel still reads (reads outside the
// recording are skipped, as the training's zero padding has them).
struct FrameRing {
  int capacity = 0, width = 0;
  std::vector<float> data;
  void Reset(int frames, int w) {
    capacity = frames;
    width = w;
    data.assign(static_cast<std::size_t>(frames) * static_cast<std::size_t>(w), 0.0f);
  }
  float* At(int t) {
    return data.data() + static_cast<std::size_t>(t % capacity) * static_cast<std::size_t>(width);
  }
};

}  // namespace

struct NoteModel::Workspace {
  FrameRing gathered, x1, xb;
  std::vector<float> xa;
  std::vector<float> scratch, scratch2, padded, mixed;
  std::vector<const float*> rows;  // the rows a layer's sums read
};
bool NoteModel::Runs(Kernel kernel) { return kernel != Kernel::Avx || HasAvx(); }

// AVX where the processor has it; KORIMBAL_ISA, which lowers the library's
// instruction set, lowers this one alike (scalar: the plain kernel, sse2:
// the four-lane one), read once. The results are the same whichever runs.
NoteModel::Kernel NoteModel::FastestKernel() {
  static const Kernel fastest = [] {
    const char* isa = std::getenv("KORIMBAL_ISA");
    if (isa != nullptr && std::strcmp(isa, "scalar") == 0) return Kernel::Plain;
    if ((isa != nullptr && std::strcmp(isa, "sse2") == 0) || !HasAvx()) return Kernel::Sse;
    return Kernel::Avx;
  }();
  return fastest;
}


NoteModel NoteModel::Load(const std::string& path) {
  // Read by hand, at most one byte past the largest file taken: files whose
  // size the system does not know (/proc, pipes) are bounded all the same,
  // and a read error says what the system said.
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    throw NoteModelError(path + ": cannot open the note model's weights file: " + std::strerror(errno));
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[1 << 16];
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(block, 1, sizeof block, file.get());
    bytes.insert(bytes.end(), block, block + got);
    if (bytes.size() > kLargestFile) throw NoteModelError(path + ": too large for a note model weights file");
    if (got < sizeof block) break;
  }
  if (std::ferror(file.get())) {
    throw NoteModelError(path + ": cannot read the note model's weights file: " +
                         (errno != 0 ? std::strerror(errno) : "read error"));
  }
  return FromBytes(bytes, path);
}

NoteModel NoteModel::FromBytes(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    throw NoteModelError(name + ": not a note model weights file (no KNM signature)");
  }
  if (bytes.size() < sizeof kMagic + 4 * 7 + 4) throw NoteModelError(name + ": truncated (the file ends inside its header)");
  Reader r(bytes, bytes.size() - 4, name);
  r.Text(sizeof kMagic);
  const std::uint32_t version = r.U32();
  if (version != kFormatVersion) {
    r.Fail("format version " + std::to_string(version) + ", this build reads version " +
           std::to_string(kFormatVersion));
  }
  NoteModel m;
  m.checksum_ = Crc32(bytes.data(), bytes.size() - 4);
  if (StoredChecksum(bytes) != m.checksum_) r.Fail("checksum mismatch: the weights file is corrupt");

  const std::uint32_t bins = r.U32(), semitones = r.U32(), lowest = r.U32(), perSemitone = r.U32(),
                      fps = r.U32();
  if (bins != kBins || semitones != kSemitones || lowest != kLowestNote || perSemitone != 3 ||
      fps != kFramesPerSecond) {
    r.Fail("made for another spectrum (" + std::to_string(bins) + " bins from note " + std::to_string(lowest) +
           " at " + std::to_string(fps) + " frames per second; the engine's is 252 bins from note 24 at 100)");
  }
  const std::uint32_t harmonics = r.U32();
  if (harmonics == 0 || harmonics > 64) r.Fail("implausible harmonic count " + std::to_string(harmonics));
  Geometry& g = m.g_;
  for (std::uint32_t h = 0; h < harmonics; ++h) {
    const int s = r.I32();
    if (s <= -kBins || s >= kBins) r.Fail("harmonic shift out of range");
    g.shifts.push_back(s);
  }
  int* fields[] = {&g.c1, &g.c, &g.kt1, &g.kf1, &g.ktA, &g.kfB, &g.ktC, &g.dilC, &g.m};
  for (int* f : fields) {
    const std::uint32_t v = r.U32();
    if (v == 0 || v > 256) r.Fail("implausible model geometry");
    *f = static_cast<int>(v);
  }
  const std::uint32_t offsets = r.U32();
  if (offsets == 0 || offsets > 64) r.Fail("implausible count of octave offsets " + std::to_string(offsets));
  for (std::uint32_t j = 0; j < offsets; ++j) {
    const int o = r.I32();
    if (o <= -kS || o >= kS) r.Fail("octave offset out of range");
    g.offsets.push_back(o);
  }
  if (g.kt1 % 2 == 0 || g.ktA % 2 == 0 || g.kfB % 2 == 0 || g.ktC % 2 == 0 || g.kf1 < 3 || g.kf1 % 2 == 0) {
    r.Fail("kernel sizes must be odd");
  }
  if (r.U32() != static_cast<std::uint32_t>(kOutputs) || r.U32() != static_cast<std::uint32_t>(kFamilyCount)) {
    r.Fail("the model must have 4 outputs (onset, frame, offset, velocity) and 8 families");
  }
  m.inputScale_ = r.F32();
  if (!(m.inputScale_ > 0.0f) || !std::isfinite(m.inputScale_)) r.Fail("input scale must be positive");
  // Every level is log1p(level / scale): a scale so small that the loudest
  // level overflows would feed infinities to the network.
  if (!std::isfinite(std::log1p(65535.0f / m.inputScale_))) {
    r.Fail("input scale too small: the levels overflow");
  }
  m.note_ = r.Text(r.U32());
  if (r.U32() != 16) r.Fail("expected 16 tensors");
  const int h = static_cast<int>(harmonics);
  m.conv1W_ = r.Tensor("conv1.weight", {g.c1, h, g.kt1, g.kf1});
  m.conv1B_ = r.Tensor("conv1.bias", {g.c1});
  m.dwA_ = r.Tensor("dw_a.weight", {g.c1, g.ktA});
  m.pwA_ = r.Tensor("pw_a.weight", {g.c, g.c1});
  m.pwAB_ = r.Tensor("pw_a.bias", {g.c});
  m.dwB_ = r.Tensor("dw_b.weight", {g.c, g.kfB});
  m.pwB_ = r.Tensor("pw_b.weight", {g.c, g.c});
  m.pwBB_ = r.Tensor("pw_b.bias", {g.c});
  m.pwD1_ = r.Tensor("pw_d1.weight", {g.m, g.c});
  m.pwD2_ = r.Tensor("pw_d2.weight", {g.c, g.m * static_cast<int>(offsets)});
  m.pwD2B_ = r.Tensor("pw_d2.bias", {g.c});
  m.dwC_ = r.Tensor("dw_c.weight", {g.c, g.ktC});
  m.pwC_ = r.Tensor("pw_c.weight", {g.c, g.c});
  m.pwCB_ = r.Tensor("pw_c.bias", {g.c});
  m.headW_ = r.Tensor("head.weight", {kHeads, g.c});
  m.headB_ = r.Tensor("head.bias", {kHeads});
  if (r.pos() != bytes.size() - 4) r.Fail("unexpected data after the tensors");
  for (const auto* t : {&m.conv1W_, &m.conv1B_, &m.dwA_, &m.pwA_, &m.pwAB_, &m.dwB_, &m.pwB_, &m.pwBB_, &m.pwD1_,
                        &m.pwD2_, &m.pwD2B_, &m.dwC_, &m.pwC_, &m.pwCB_, &m.headW_, &m.headB_}) {
    for (float v : *t) {
      if (!std::isfinite(v)) r.Fail("a weight is not a finite number");
    }
  }

  m.level_.resize(65536);
  for (int v = 0; v < 65536; ++v) m.level_[static_cast<std::size_t>(v)] = std::log1p(static_cast<float>(v) / m.inputScale_);
  // conv1 reads, for semitone k and kernel column df, input bin 3k - pad + df
  // of the copy shifted by harmonic h: bin 3k - pad + df + shift(h).
  const int pad = (g.kf1 - 3) / 2;
  m.gather_.resize(static_cast<std::size_t>(h * g.kf1 * kS));
  for (int hh = 0; hh < h; ++hh) {
    for (int df = 0; df < g.kf1; ++df) {
      for (int k = 0; k < kS; ++k) {
        const int column = 3 * k - pad + df;
        const int bin = column + g.shifts[static_cast<std::size_t>(hh)];
        const bool inside = column >= 0 && column < kBins && bin >= 0 && bin < kBins;
        m.gather_[static_cast<std::size_t>((hh * g.kf1 + df) * kS + k)] = inside ? bin : -1;
      }
    }
  }
  return m;
}

std::shared_ptr<NoteModel::Workspace> NoteModel::NewWorkspace() { return std::make_shared<Workspace>(); }

// The layers run frame after frame, each as soon as the frames its kernel
// reads are computed, so that a layer keeps only the last frames its next
// layer reads: the same sums in the same order as layer after layer over
// the whole unit, in a fixed, small workspace.
void NoteModel::RunChunk(const std::uint16_t* plane, int rowsFirst, int frames, int first, int last, Workspace& w,
                         Posteriors& out) const {
  const Geometry& g = g_;
  const int h = static_cast<int>(g.shifts.size());
  const int rows = h * g.kf1;
  const int haloC = g.dilC * (g.ktC / 2);
  const int loB = std::max(0, first - haloC), hiB = std::min(frames, last + haloC);
  const int lo1 = std::max(0, loB - g.ktA / 2), hi1 = std::min(frames, hiB + g.ktA / 2);
  const int loIn = std::max(0, lo1 - g.kt1 / 2), hiIn = std::min(frames, hi1 + g.kt1 / 2);
  w.gathered.Reset(g.kt1, rows * kS);
  w.x1.Reset(g.ktA, g.c1 * kS);
  w.xb.Reset(g.dilC * (g.ktC - 1) + 1, g.c * kS);
  w.xa.assign(static_cast<std::size_t>(g.c * kS), 0.0f);
  w.scratch.assign(static_cast<std::size_t>(std::max(g.c1, g.c) * kS), 0.0f);
  w.scratch2.assign(static_cast<std::size_t>(g.c * kS), 0.0f);
  const int padB = g.kfB / 2;
  w.padded.assign(static_cast<std::size_t>(kS + 2 * padB), 0.0f);
  int reach = 0;
  for (int o : g.offsets) reach = std::max(reach, std::abs(o));
  const int mixedWidth = kS + 2 * reach;
  const int offsets = static_cast<int>(g.offsets.size());
  w.mixed.assign(static_cast<std::size_t>(g.m * mixedWidth), 0.0f);
  std::array<float, kHeads * kS> head{};

  // Input levels, scaled and gathered into conv1's columns.
  const auto gather = [&](int t) {
    const std::uint16_t* levels = plane + static_cast<std::size_t>(t - rowsFirst) * kBins;
    float* row = w.gathered.At(t);
    for (std::size_t j = 0; j < gather_.size(); ++j) {
      const int bin = gather_[j];
      row[j] = bin < 0 ? 0.0f : level_[levels[bin]];
    }
  };
  // Frames outside the recording read a row of zeros: the same sums as
  // leaving them out (a product with 0 adds nothing to a finite sum that
  // starts at +0 or a bias, and ReLU makes -0 and +0 alike).
  static const Row kZeros{};
  const Kernel kernel = kernel_ == Kernel::Fastest ? FastestKernel() : kernel_;
  const Mix mix = kernel == Kernel::Plain ? MixPlain : kernel == Kernel::Avx && HasAvx() ? MixAvx : MixBlocked;
  std::vector<const float*>& reads = w.rows;
  const auto framesRow = [&](FrameRing& ring, int ts, int offset) -> const float* {
    return ts < 0 || ts >= frames ? kZeros.data() : ring.At(ts) + offset;
  };
  // channel rows of one frame
  const auto channels = [&](const float* x, int count) {
    reads.clear();
    for (int c = 0; c < count; ++c) reads.push_back(x + c * kS);
  };

  // conv1 (full, kt1 frames x kf1 bins, stride 3 in frequency), ReLU.
  const int taps1 = h * g.kt1 * g.kf1;
  const auto conv1 = [&](int t) {
    reads.clear();
    for (int hh = 0; hh < h; ++hh) {
      for (int dt = 0; dt < g.kt1; ++dt) {
        for (int df = 0; df < g.kf1; ++df) reads.push_back(framesRow(w.gathered, t + dt - g.kt1 / 2, (hh * g.kf1 + df) * kS));
      }
    }
    float* outRow = w.x1.At(t);
    mix(reads.data(), taps1, conv1W_.data(), taps1, conv1B_.data(), g.c1, outRow, kS);
    Relu(outRow, g.c1 * kS);
  };
  // Block A: depthwise over ktA frames, pointwise c1 -> c, ReLU.
  // Block B: depthwise over kfB semitones, pointwise c -> c, ReLU, residual.
  // Block D: pointwise c -> m, the m rows read at every octave offset,
  // pointwise m x offsets -> c, ReLU, residual.
  const auto blocksABD = [&](int t) {
    float* d = w.scratch.data();
    for (int c = 0; c < g.c1; ++c) {
      reads.clear();
      for (int dt = 0; dt < g.ktA; ++dt) reads.push_back(framesRow(w.x1, t + dt - g.ktA / 2, c * kS));
      mix(reads.data(), g.ktA, dwA_.data() + c * g.ktA, g.ktA, nullptr, 1, d + c * kS, kS);
    }
    float* xa = w.xa.data();
    channels(d, g.c1);
    mix(reads.data(), g.c1, pwA_.data(), g.c1, pwAB_.data(), g.c, xa, kS);
    Relu(xa, g.c * kS);

    float* e = w.scratch.data();
    for (int c = 0; c < g.c; ++c) {
      std::copy(xa + c * kS, xa + (c + 1) * kS, w.padded.begin() + padB);
      reads.clear();
      for (int df = 0; df < g.kfB; ++df) reads.push_back(w.padded.data() + df);
      mix(reads.data(), g.kfB, dwB_.data() + c * g.kfB, g.kfB, nullptr, 1, e + c * kS, kS);
    }
    float* xb = w.xb.At(t);
    channels(e, g.c);
    mix(reads.data(), g.c, pwB_.data(), g.c, pwBB_.data(), g.c, w.scratch2.data(), kS);
    for (int j = 0; j < g.c * kS; ++j) {
      const float v = w.scratch2[static_cast<std::size_t>(j)];
      xb[j] = xa[j] + (v > 0.0f ? v : 0.0f);
    }

    // rows of zeros either side of the mixed rows: reads beyond the semitones give 0
    channels(xb, g.c);
    mix(reads.data(), g.c, pwD1_.data(), g.c, nullptr, g.m, w.mixed.data() + reach, mixedWidth);
    reads.clear();
    for (int j = 0; j < offsets; ++j) {
      for (int i = 0; i < g.m; ++i) {
        reads.push_back(w.mixed.data() + i * mixedWidth + reach + g.offsets[static_cast<std::size_t>(j)]);
      }
    }
    mix(reads.data(), g.m * offsets, pwD2_.data(), g.m * offsets, pwD2B_.data(), g.c, w.scratch2.data(), kS);
    for (int j = 0; j < g.c * kS; ++j) {
      const float v = w.scratch2[static_cast<std::size_t>(j)];
      xb[j] += v > 0.0f ? v : 0.0f;
    }
  };
  // Block C: depthwise over ktC frames of dilation dilC, pointwise, ReLU,
  // residual; then the head: sigmoids of the four outputs, the softmax of
  // the family logits.
  const auto blockCAndHead = [&](int t) {
    float* f = w.scratch.data();
    for (int c = 0; c < g.c; ++c) {
      reads.clear();
      for (int dt = 0; dt < g.ktC; ++dt) reads.push_back(framesRow(w.xb, t + g.dilC * (dt - g.ktC / 2), c * kS));
      mix(reads.data(), g.ktC, dwC_.data() + c * g.ktC, g.ktC, nullptr, 1, f + c * kS, kS);
    }
    float* xc = w.scratch2.data();
    channels(f, g.c);
    mix(reads.data(), g.c, pwC_.data(), g.c, pwCB_.data(), g.c, xc, kS);
    Relu(xc, g.c * kS);
    const float* xb = w.xb.At(t);
    for (int j = 0; j < g.c * kS; ++j) xc[j] += xb[j];
    channels(xc, g.c);
    mix(reads.data(), g.c, headW_.data(), g.c, headB_.data(), kHeads, head.data(), kS);
    const std::size_t at = static_cast<std::size_t>(t - out.first) * kS;
    float* targets[kOutputs] = {out.onset.data() + at, out.frame.data() + at, out.offset.data() + at,
                                out.velocity.data() + at};
    for (int j = 0; j < kOutputs; ++j) {
      for (int k = 0; k < kS; ++k) targets[j][k] = 1.0f / (1.0f + std::exp(-head[static_cast<std::size_t>(j * kS + k)]));
    }
    float* family = out.family.data() + at * kFamilyCount;
    for (int k = 0; k < kS; ++k) {
      float top = head[static_cast<std::size_t>(kOutputs * kS + k)];
      for (int j = 1; j < kFamilyCount; ++j) top = std::max(top, head[static_cast<std::size_t>((kOutputs + j) * kS + k)]);
      float sum = 0;
      for (int j = 0; j < kFamilyCount; ++j) {
        const float e = std::exp(head[static_cast<std::size_t>((kOutputs + j) * kS + k)] - top);
        family[k * kFamilyCount + j] = e;
        sum += e;
      }
      for (int j = 0; j < kFamilyCount; ++j) family[k * kFamilyCount + j] /= sum;
    }
  };

  // The latest layer that can go on goes on; only when none can is the
  // next input frame gathered.
  int nextIn = loIn, next1 = lo1, nextB = loB, nextOut = first;
  while (nextOut < last) {
    if (nextB >= std::min(nextOut + haloC + 1, hiB)) {
      blockCAndHead(nextOut++);
    } else if (nextB < hiB && next1 >= std::min(nextB + g.ktA / 2 + 1, hi1)) {
      blocksABD(nextB++);
    } else if (next1 < hi1 && nextIn >= std::min(next1 + g.kt1 / 2 + 1, hiIn)) {
      conv1(next1++);
    } else {
      gather(nextIn++);
    }
  }
}

namespace {

// Posteriors of zeros for `frames` frames from frame `first`.
Posteriors ZeroPosteriors(int first, int frames) {
  Posteriors out;
  out.first = first;
  out.frames = frames;
  const std::size_t cells = static_cast<std::size_t>(frames) * kS;
  out.onset.assign(cells, 0.0f);
  out.frame.assign(cells, 0.0f);
  out.offset.assign(cells, 0.0f);
  out.velocity.assign(cells, 0.0f);
  out.family.assign(cells * kFamilyCount, 0.0f);
  return out;
}

}  // namespace

Posteriors NoteModel::Run(const std::uint16_t* plane, int frames, int bins, int threads, int chunkFrames) const {
  if (bins != kBins) {
    throw std::invalid_argument("note model: the plane has " + std::to_string(bins) + " bins per frame, the model reads " +
                                std::to_string(kBins));
  }
  Posteriors out = ZeroPosteriors(0, std::max(0, frames));
  if (out.frames == 0) return out;
  const int unit = std::max(1, chunkFrames);
  const int units = (out.frames + unit - 1) / unit;
  ForEachTogetherWith<Workspace>(threads, static_cast<std::size_t>(units), [&](Workspace& work, std::size_t u) {
    const int first = static_cast<int>(u) * unit;
    RunChunk(plane, 0, out.frames, first, std::min(out.frames, first + unit), work, out);
  });
  return out;
}

Posteriors NoteModel::RunUnit(const std::uint16_t* rows, int rowsFirst, int frames, int first, int last,
                              Workspace& workspace) const {
  Posteriors out = ZeroPosteriors(first, last - first);
  RunChunk(rows, rowsFirst, frames, first, last, workspace, out);
  return out;
}

namespace {

std::size_t CountNonFinite(const std::vector<float>& values) {
  return static_cast<std::size_t>(
      std::count_if(values.begin(), values.end(), [](float v) { return !std::isfinite(v); }));
}

// One frame of a note's cents: the peak of its semitone's three bins in
// the row, placed between bins by a parabola through the logarithms of the
// peak and its neighbours, weighted by the peak's level.
void AddCents(const std::uint16_t* row, int centre, int bins, double& sum, double& weight) {
  int peak = centre;
  if (row[centre - 1] > row[peak]) peak = centre - 1;
  if (row[centre + 1] > row[peak]) peak = centre + 1;
  if (row[peak] == 0 || peak - 1 < 0 || peak + 1 >= bins) return;
  const double a = std::log(1.0 + row[peak - 1]), b = std::log(1.0 + row[peak]), c = std::log(1.0 + row[peak + 1]);
  const double curve = a - 2 * b + c;
  const double delta = curve < 0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
  sum += row[peak] * (peak - centre + delta);
  weight += row[peak];
}

double CentsOf(double sum, double weight) {
  return weight > 0 ? std::clamp(100.0 / 3.0 * sum / weight, -50.0, 50.0) : 0.0;
}

}  // namespace

std::vector<Note> DecodeNotes(const Posteriors& posteriors, const DecodeOptions& options, DecodeStats* stats) {
  const std::size_t cells = static_cast<std::size_t>(std::max(0, posteriors.frames)) * kS;
  if (posteriors.onset.size() != cells || posteriors.frame.size() != cells || posteriors.offset.size() != cells ||
      posteriors.velocity.size() != cells || posteriors.family.size() != cells * kFamilyCount) {
    throw std::invalid_argument("note model: posteriors of " + std::to_string(posteriors.frames) +
                                " frames need frames x 84 values each (x 8 for the families)");
  }
  NoteDecoder decoder(options, std::max(0, posteriors.frames));
  decoder.Add(posteriors);
  return decoder.Finish(stats);
}

NoteDecoder::NoteDecoder(const DecodeOptions& options, int frames)
    : options_(options), frames_(frames), open_(static_cast<std::size_t>(kS)) {}

float NoteDecoder::At(const std::vector<float>& values, int t, int k) const {
  return values[static_cast<std::size_t>(t - first_) * kS + static_cast<std::size_t>(k)];
}

// A peak of the offset posterior at or above its threshold, among the
// frames either side.
bool NoteDecoder::OffsetPeak(int t, int k) const {
  const float v = At(offset_, t, k);
  return v >= options_.offsetThreshold && (t == 0 || v >= At(offset_, t - 1, k)) &&
         (t + 1 >= frames_ || v > At(offset_, t + 1, k));
}

void NoteDecoder::Add(const Posteriors& piece, const std::function<const std::uint16_t*(int frame)>& row) {
  const std::size_t cells = static_cast<std::size_t>(std::max(0, piece.frames)) * kS;
  if (piece.first != end_ || piece.frames < 0 || end_ + piece.frames > frames_ || piece.onset.size() != cells ||
      piece.frame.size() != cells || piece.offset.size() != cells || piece.velocity.size() != cells ||
      piece.family.size() != cells * kFamilyCount) {
    throw std::invalid_argument("note decoder: frames " + std::to_string(piece.first) + " .. " +
                                std::to_string(piece.first + piece.frames) + " do not follow frame " +
                                std::to_string(end_) + " of " + std::to_string(frames_) +
                                " with 84 values a frame each (x 8 for the families)");
  }
  if (row) measured_ = true;
  // Values that are not finite numbers: the onsets, sounding, offsets and
  // family chances read as 0, a velocity kept (its note is dropped).
  for (const std::vector<float>* values : {&piece.onset, &piece.frame, &piece.offset, &piece.velocity, &piece.family}) {
    nonFinite_ += CountNonFinite(*values);
  }
  const auto append = [](std::vector<float>& to, const std::vector<float>& from, bool clean) {
    const std::size_t before = to.size();
    to.insert(to.end(), from.begin(), from.end());
    if (clean) {
      for (std::size_t i = before; i < to.size(); ++i) {
        if (!std::isfinite(to[i])) to[i] = 0.0f;
      }
    }
  };
  append(onset_, piece.onset, true);
  append(frame_, piece.frame, true);
  append(offset_, piece.offset, true);
  append(velocity_, piece.velocity, false);
  append(family_, piece.family, true);
  end_ += piece.frames;
  // A frame is decided once the frames after it that its peaks read are in.
  const int ahead = std::max(1, options_.peakWindow);
  const int decidable = end_ == frames_ ? end_ : end_ - ahead;
  for (; next_ < decidable; ++next_) Decide(next_, row ? row(next_) : nullptr);
  // Keep the frames a peak test still reads: those before the next.
  const int keep = std::max(first_, next_ - ahead);
  if (keep > first_) {
    const auto drop = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(keep - first_) * kS);
    for (std::vector<float>* values : {&onset_, &frame_, &offset_, &velocity_}) {
      values->erase(values->begin(), values->begin() + drop);
    }
    family_.erase(family_.begin(), family_.begin() + drop * kFamilyCount);
    first_ = keep;
  }
}

void NoteDecoder::Close(int k, int end) {
  Open& o = open_[static_cast<std::size_t>(k)];
  o.sounding = false;
  if (end - o.start < options_.minFrames || o.confidence < options_.minConfidence) return;
  // Chances all alike (weights without a family output) name no family.
  const auto [least, most] = std::minmax_element(o.chance.begin(), o.chance.end());
  const int family = *most - *least > 1e-6f * static_cast<float>(end - o.start)
                         ? static_cast<int>(most - o.chance.begin())
                         : -1;
  found_.push_back({o.start, end, k, o.velocity, o.confidence, family, CentsOf(o.centsSum, o.centsWeight)});
}

// Per pitch: a peak of the onset posterior starts a note (and ends the one
// sounding, if it reaches the restrike threshold or that note ends there);
// a note lasts while the sounding posterior stays at or above its
// threshold, until an offset peak once it is minFrames long.
void NoteDecoder::Decide(int t, const std::uint16_t* row) {
  for (int k = 0; k < kS; ++k) {
    Open& o = open_[static_cast<std::size_t>(k)];
    const float v = At(onset_, t, k);
    bool peak = v >= options_.onsetThreshold;
    for (int d = 1; peak && d <= options_.peakWindow; ++d) {
      peak = (t - d < 0 || v >= At(onset_, t - d, k)) && (t + d >= frames_ || v > At(onset_, t + d, k));
    }
    const bool ends = o.sounding && (At(frame_, t, k) < options_.frameThreshold ||
                                     (t - o.start >= options_.minFrames && OffsetPeak(t, k)));
    // A weaker peak while the note goes on is the same attack found twice
    // or a swell of the held note.
    if (peak && o.sounding && !ends && v < options_.restrikeThreshold) peak = false;
    if (peak) {
      if (o.sounding) Close(k, t);
      o.start = t;
      o.velocity = At(velocity_, t, k);
      o.confidence = v;
      o.sounding = true;
      o.chance.fill(0.0f);
      o.centsSum = o.centsWeight = 0;
    } else if (ends) {
      Close(k, t);
    }
    if (!o.sounding) continue;
    // Frame t is the note's.
    const float* f = family_.data() + (static_cast<std::size_t>(t - first_) * kS + static_cast<std::size_t>(k)) * kFamilyCount;
    for (int j = 0; j < kFamilyCount; ++j) o.chance[static_cast<std::size_t>(j)] += f[j];
    if (row != nullptr) AddCents(row, 3 * k + 1, NoteModel::kBins, o.centsSum, o.centsWeight);
  }
}

std::vector<Note> NoteDecoder::Finish(DecodeStats* stats) {
  for (int k = 0; k < kS; ++k) {
    if (open_[static_cast<std::size_t>(k)].sounding) Close(k, frames_);
  }
  std::sort(found_.begin(), found_.end(), [](const Found& a, const Found& b) {
    return a.start != b.start ? a.start < b.start : a.semitone < b.semitone;
  });
  std::vector<Note> notes;
  notes.reserve(found_.size());
  std::size_t dropped = 0;
  for (const Found& f : found_) {
    if (!std::isfinite(f.velocity)) {
      ++dropped;
      continue;
    }
    Note note;
    note.onset = f.start / static_cast<double>(NoteModel::kFramesPerSecond);
    note.offset = f.end / static_cast<double>(NoteModel::kFramesPerSecond);
    note.pitch = NoteModel::kLowestNote + f.semitone;
    // round half to even, as the training's decoder (Python's round) does
    const double v = std::nearbyint(1.0 + 126.0 * static_cast<double>(f.velocity));
    note.velocity = static_cast<int>(std::clamp(v, 1.0, 127.0));
    note.confidence = f.confidence;
    note.family = f.family;
    if (measured_) note.cents = f.cents;
    notes.push_back(note);
  }
  if (stats != nullptr) *stats = DecodeStats{nonFinite_, dropped};
  return notes;
}

void MeasureCents(std::vector<Note>& notes, const std::uint16_t* plane, int frames, int bins, int lowestNote,
                  int framesPerSecond) {
  for (Note& note : notes) {
    const int centre = 3 * (note.pitch - lowestNote) + 1;  // the tempered pitch's bin
    if (centre < 1 || centre + 1 >= bins) continue;
    const int t0 = std::max(0, static_cast<int>(std::lround(note.onset * framesPerSecond)));
    const int t1 = std::min(frames, static_cast<int>(std::lround(note.offset * framesPerSecond)));
    double sum = 0, weight = 0;
    for (int t = t0; t < t1; ++t) {
      AddCents(plane + static_cast<std::size_t>(t) * static_cast<std::size_t>(bins), centre, bins, sum, weight);
    }
    if (weight > 0) note.cents = CentsOf(sum, weight);
  }
}

}  // namespace korimbal::transcription
