#include "note_model.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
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

// acc += w * row: the inner loop of every layer.
inline void AddScaled(Row& acc, const float* row, float w) {
  for (int k = 0; k < kS; ++k) acc[static_cast<std::size_t>(k)] += w * row[k];
}

// out = max(acc, 0)
inline void StoreRelu(const Row& acc, float* out) {
  for (int k = 0; k < kS; ++k) out[k] = acc[static_cast<std::size_t>(k)] > 0.0f ? acc[static_cast<std::size_t>(k)] : 0.0f;
}

// out[o][.] = bias[o] + sum_i weight[o][i] * in[i][.] for `outs` rows, then
// ReLU unless it is the head.
void Pointwise(const float* in, int ins, const float* weight, const float* bias, int outs, float* out, bool relu) {
  for (int o = 0; o < outs; ++o) {
    Row acc;
    acc.fill(bias[o]);
    for (int i = 0; i < ins; ++i) AddScaled(acc, in + i * kS, weight[o * ins + i]);
    if (relu) {
      StoreRelu(acc, out + o * kS);
    } else {
      std::copy(acc.begin(), acc.end(), out + o * kS);
    }
  }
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
};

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
  // conv1 (full, kt1 frames x kf1 bins, stride 3 in frequency), ReLU.
  const auto conv1 = [&](int t) {
    float* outRow = w.x1.At(t);
    for (int o = 0; o < g.c1; ++o) {
      Row acc;
      acc.fill(conv1B_[static_cast<std::size_t>(o)]);
      for (int hh = 0; hh < h; ++hh) {
        for (int dt = 0; dt < g.kt1; ++dt) {
          const int ts = t + dt - g.kt1 / 2;
          if (ts < 0 || ts >= frames) continue;
          const float* in = w.gathered.At(ts);
          const float* weight = conv1W_.data() + ((static_cast<std::size_t>(o) * static_cast<std::size_t>(h) +
                                                   static_cast<std::size_t>(hh)) * static_cast<std::size_t>(g.kt1) +
                                                  static_cast<std::size_t>(dt)) * static_cast<std::size_t>(g.kf1);
          for (int df = 0; df < g.kf1; ++df) AddScaled(acc, in + (hh * g.kf1 + df) * kS, weight[df]);
        }
      }
      StoreRelu(acc, outRow + o * kS);
    }
  };
  // Block A: depthwise over ktA frames, pointwise c1 -> c, ReLU.
  // Block B: depthwise over kfB semitones, pointwise c -> c, ReLU, residual.
  // Block D: pointwise c -> m, the m rows read at every octave offset,
  // pointwise m x offsets -> c, ReLU, residual.
  const auto blocksABD = [&](int t) {
    float* d = w.scratch.data();
    for (int c = 0; c < g.c1; ++c) {
      Row acc{};
      for (int dt = 0; dt < g.ktA; ++dt) {
        const int ts = t + dt - g.ktA / 2;
        if (ts < 0 || ts >= frames) continue;
        AddScaled(acc, w.x1.At(ts) + c * kS, dwA_[static_cast<std::size_t>(c * g.ktA + dt)]);
      }
      std::copy(acc.begin(), acc.end(), d + c * kS);
    }
    float* xa = w.xa.data();
    Pointwise(d, g.c1, pwA_.data(), pwAB_.data(), g.c, xa, true);

    float* e = w.scratch.data();
    for (int c = 0; c < g.c; ++c) {
      std::copy(xa + c * kS, xa + (c + 1) * kS, w.padded.begin() + padB);
      Row acc{};
      for (int df = 0; df < g.kfB; ++df) AddScaled(acc, w.padded.data() + df, dwB_[static_cast<std::size_t>(c * g.kfB + df)]);
      std::copy(acc.begin(), acc.end(), e + c * kS);
    }
    float* xb = w.xb.At(t);
    Pointwise(e, g.c, pwB_.data(), pwBB_.data(), g.c, w.scratch2.data(), true);
    for (int j = 0; j < g.c * kS; ++j) xb[j] = xa[j] + w.scratch2[static_cast<std::size_t>(j)];

    for (int i = 0; i < g.m; ++i) {  // rows of zeros either side: reads beyond the semitones give 0
      Row acc{};
      for (int c = 0; c < g.c; ++c) AddScaled(acc, xb + c * kS, pwD1_[static_cast<std::size_t>(i * g.c + c)]);
      std::copy(acc.begin(), acc.end(), w.mixed.begin() + i * mixedWidth + reach);
    }
    for (int o = 0; o < g.c; ++o) {
      Row acc;
      acc.fill(pwD2B_[static_cast<std::size_t>(o)]);
      const float* weight = pwD2_.data() + static_cast<std::size_t>(o) * static_cast<std::size_t>(g.m * offsets);
      for (int j = 0; j < offsets; ++j) {
        for (int i = 0; i < g.m; ++i) {
          AddScaled(acc, w.mixed.data() + i * mixedWidth + reach + g.offsets[static_cast<std::size_t>(j)],
                    weight[j * g.m + i]);
        }
      }
      float* row = xb + o * kS;
      for (int q = 0; q < kS; ++q) row[q] += acc[static_cast<std::size_t>(q)] > 0.0f ? acc[static_cast<std::size_t>(q)] : 0.0f;
    }
  };
  // Block C: depthwise over ktC frames of dilation dilC, pointwise, ReLU,
  // residual; then the head: sigmoids of the four outputs, the softmax of
  // the family logits.
  const auto blockCAndHead = [&](int t) {
    float* f = w.scratch.data();
    for (int c = 0; c < g.c; ++c) {
      Row acc{};
      for (int dt = 0; dt < g.ktC; ++dt) {
        const int ts = t + g.dilC * (dt - g.ktC / 2);
        if (ts < 0 || ts >= frames) continue;
        AddScaled(acc, w.xb.At(ts) + c * kS, dwC_[static_cast<std::size_t>(c * g.ktC + dt)]);
      }
      std::copy(acc.begin(), acc.end(), f + c * kS);
    }
    float* xc = w.scratch2.data();
    Pointwise(f, g.c, pwC_.data(), pwCB_.data(), g.c, xc, true);
    const float* xb = w.xb.At(t);
    for (int j = 0; j < g.c * kS; ++j) xc[j] += xb[j];
    Pointwise(xc, g.c, headW_.data(), headB_.data(), kHeads, head.data(), false);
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

Posteriors NoteModel::Run(const std::uint16_t* plane, int frames, int bins, int threads, int chunkFrames) const {
  if (bins != kBins) {
    throw std::invalid_argument("note model: the plane has " + std::to_string(bins) + " bins per frame, the model reads " +
                                std::to_string(kBins));
  }
  Posteriors out;
  out.frames = std::max(0, frames);
  const std::size_t cells = static_cast<std::size_t>(out.frames) * kS;
  out.onset.assign(cells, 0.0f);
  out.frame.assign(cells, 0.0f);
  out.offset.assign(cells, 0.0f);
  out.velocity.assign(cells, 0.0f);
  out.family.assign(cells * kFamilyCount, 0.0f);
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
  Posteriors out;
  out.first = first;
  out.frames = last - first;
  const std::size_t cells = static_cast<std::size_t>(out.frames) * kS;
  out.onset.assign(cells, 0.0f);
  out.frame.assign(cells, 0.0f);
  out.offset.assign(cells, 0.0f);
  out.velocity.assign(cells, 0.0f);
  out.family.assign(cells * kFamilyCount, 0.0f);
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
// sounding); a note lasts while the sounding posterior stays at or above
// its threshold, until an offset peak once it is minFrames long.
void NoteDecoder::Decide(int t, const std::uint16_t* row) {
  for (int k = 0; k < kS; ++k) {
    Open& o = open_[static_cast<std::size_t>(k)];
    const float v = At(onset_, t, k);
    bool peak = v >= options_.onsetThreshold;
    for (int d = 1; peak && d <= options_.peakWindow; ++d) {
      peak = (t - d < 0 || v >= At(onset_, t - d, k)) && (t + d >= frames_ || v > At(onset_, t + d, k));
    }
    if (peak) {
      if (o.sounding) Close(k, t);
      o.start = t;
      o.velocity = At(velocity_, t, k);
      o.confidence = v;
      o.sounding = true;
      o.chance.fill(0.0f);
      o.centsSum = o.centsWeight = 0;
    } else if (o.sounding && (At(frame_, t, k) < options_.frameThreshold ||
                              (t - o.start >= options_.minFrames && OffsetPeak(t, k)))) {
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
