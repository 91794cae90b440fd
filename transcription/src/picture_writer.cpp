#include "picture_writer.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "file_writing.h"
#include "korimbal/transcription/errors.h"
#include "korimbal.h"
#include "korimbal/transcription/writers.h"

namespace korimbal::transcription {
namespace {

constexpr int kRowsPerBin = 2;
constexpr int kLeftMargin = 26;    // octave labels
constexpr int kBottomMargin = 18;  // time axis

// Magma's colours at nine even steps.
constexpr std::uint8_t kMagma[9][3] = {{0, 0, 4},       {28, 16, 68},   {79, 18, 123},
                                      {129, 37, 129},  {181, 54, 122}, {229, 80, 100},
                                      {251, 135, 97},  {254, 194, 135}, {252, 253, 191}};

// 3 x 5 pixel glyphs, rows from the top, bit 2 the left column.
struct Glyph {
  char c;
  std::uint8_t rows[5];
};
constexpr Glyph kFont[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}},
    {'3', {7, 1, 7, 1, 7}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}},
    {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 2, 2}}, {'8', {7, 5, 7, 5, 7}},
    {'9', {7, 5, 7, 1, 7}}, {'C', {7, 4, 4, 4, 7}}, {'s', {0, 3, 6, 3, 6}},
    {':', {0, 2, 0, 2, 0}}, {'-', {0, 0, 7, 0, 0}},
};

struct Canvas {
  RgbImage& image;
  void Set(int x, int y, std::uint32_t rgb) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
    std::uint8_t* p = &image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                                     static_cast<size_t>(x)) * 3];
    p[0] = static_cast<std::uint8_t>(rgb >> 16);
    p[1] = static_cast<std::uint8_t>(rgb >> 8);
    p[2] = static_cast<std::uint8_t>(rgb);
  }
  // Text at scale 1, x the left edge, y the top row.
  void Text(int x, int y, const std::string& text, std::uint32_t rgb) {
    for (char c : text) {
      for (const Glyph& g : kFont) {
        if (g.c != c) continue;
        for (int r = 0; r < 5; ++r) {
          for (int b = 0; b < 3; ++b) {
            if (g.rows[r] & (4 >> b)) Set(x + b, y + r, rgb);
          }
        }
      }
      x += 4;
    }
  }
};

std::string Clock(int seconds) {
  char text[16];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%ds", seconds);
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
  }
  return text;
}

// The gain that puts the 99.5th percentile of the plane's non-zero
// magnitudes at the palette's top.
std::int32_t DisplayGain(const std::vector<std::uint64_t>& histogram) {
  std::uint64_t count = 0;
  for (size_t v = 1; v < histogram.size(); ++v) count += histogram[v];
  if (count == 0) return 1024;
  const std::uint64_t wanted = count - count / 200;
  std::uint64_t seen = 0;
  int top = 1;
  for (int v = 1; v < 65536; ++v) {
    seen += histogram[static_cast<size_t>(v)];
    if (seen >= wanted) {
      top = v;
      break;
    }
  }
  return std::max<std::int32_t>(1, static_cast<std::int32_t>((KORIMBAL_PALETTE_SIZE - 1) * 1024LL / top));
}

}  // namespace

std::vector<std::uint32_t> SpectrumPalette(bool blackKeys) {
  std::vector<std::uint32_t> palette;
  for (int i = 0; i < KORIMBAL_PALETTE_SIZE; ++i) {
    const double at = i / static_cast<double>(KORIMBAL_PALETTE_SIZE - 1) * 8;
    const int k = std::min(7, static_cast<int>(at));
    const double f = at - k;
    std::uint32_t color = 0;
    for (int c = 0; c < 3; ++c) {
      double v = kMagma[k][c] + (kMagma[k + 1][c] - kMagma[k][c]) * f;
      if (blackKeys) v *= 0.8;
      color = (color << 8) | static_cast<std::uint32_t>(std::lround(v));
    }
    palette.push_back(color);
  }
  return palette;
}

RgbImage RenderTranscription(const Transcription& t) {
  const SpectrumOverview& overview = t.overview;
  const AnalysisParams& p = overview.params;
  // Each column shows its first frame.
  const std::vector<std::uint16_t>& plane = overview.sampled;
  const std::int32_t bins = p.semitoneCount * p.binsPerSemitone;
  const std::int32_t reduce = overview.framesPerColumn;
  const std::int32_t columns = std::max(1, overview.columns);
  const std::int32_t rows = bins * kRowsPerBin;

  // The spectrum and the notes into a library bitmap of the plot's size.
  const std::int32_t stride = (3 * columns + 3) / 4 * 4;
  std::vector<std::uint8_t> bits(static_cast<size_t>(stride) * static_cast<size_t>(rows), 0);
  BitmapDesc bitmap{};
  bitmap.width = columns;
  bitmap.height = rows;
  bitmap.widthBytes = stride;
  bitmap.planes = 1;
  bitmap.bitsPerPixel = 24;
  bitmap.bits = bits.data();
  SpectrumView view{};
  view.frameCount = overview.columns;
  view.valuesPerFrame = bins;
  view.binsPerSemitone = p.binsPerSemitone;
  view.viewWidth = columns;
  view.viewHeight = rows;
  view.zoomXNum = 1;
  view.zoomXDen = 1;
  view.zoomYNum = kRowsPerBin;
  view.zoomYDen = 1;
  view.gain = DisplayGain(overview.levels);
  view.mode = 0;
  view.opacityPercent = 100;
  const std::vector<std::uint32_t> white = SpectrumPalette(false);
  const std::vector<std::uint32_t> black = SpectrumPalette(true);
  std::vector<std::int32_t> work(static_cast<size_t>(bins));
  if (!plane.empty()) {
    DrawGraph5(&bitmap, plane.data(), plane.data(), white.data(), black.data(), &view,
               work.data());
  }

  // Notes in milli-columns, so that DrawNote's column rounding is exact.
  const double columnsPerSecond = static_cast<double>(p.framesPerSecond) / reduce;
  std::vector<NoteEvent> boxes;
  for (const Note& n : t.notes) {
    NoteEvent e{};
    e.start = static_cast<std::int32_t>(std::lround(n.onset * columnsPerSecond * 1000));
    e.extent = static_cast<std::int32_t>(std::lround((n.offset - n.onset) * columnsPerSecond * 1000));
    e.noteWord = KorimbalNoteWord(0, n.pitch, n.velocity);
    boxes.push_back(e);
  }
  std::sort(boxes.begin(), boxes.end(),
            [](const NoteEvent& a, const NoteEvent& b) { return a.start < b.start; });
  TrackColors colors[KORIMBAL_TRACK_COUNT];
  for (TrackColors& c : colors) c = TrackColors{0xB9FBC0, 0x1B7F3A, 0x3DDC84};
  std::int32_t visible[KORIMBAL_TRACK_COUNT] = {1};
  NoteView nv{};
  nv.noteCount = static_cast<std::int32_t>(boxes.size());
  nv.tickScale = 1;
  nv.laneCount = p.semitoneCount;
  nv.lowestNote = p.lowestNote;
  nv.viewWidth = columns;
  nv.viewHeight = rows;
  nv.zoomPercent = 100;
  nv.laneHeight = p.binsPerSemitone * kRowsPerBin;
  if (!boxes.empty()) DrawNote(&bitmap, boxes.data(), colors, &nv, visible);

  // The frame: plot at the top right, scales around it.
  RgbImage image;
  image.width = kLeftMargin + columns;
  image.height = rows + kBottomMargin;
  image.pixels.assign(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3, 24);
  Canvas canvas{image};
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = bits.data() + static_cast<size_t>(rows - 1 - y) * static_cast<size_t>(stride);
    for (int x = 0; x < columns; ++x) {
      const std::uint8_t* px = row + 3 * x;
      canvas.Set(kLeftMargin + x, y,
                 (static_cast<std::uint32_t>(px[2]) << 16) | (static_cast<std::uint32_t>(px[1]) << 8) | px[0]);
    }
  }
  constexpr std::uint32_t kInk = 0xD0D0D0;
  const int lane = p.binsPerSemitone * kRowsPerBin;
  for (int s = 0; s < p.semitoneCount; ++s) {
    const int note = p.lowestNote + s;
    if (((note % 12) + 12) % 12 != 0) continue;
    const int top = lane * (p.semitoneCount - 1 - s);
    for (int x = kLeftMargin - 4; x < kLeftMargin; ++x) canvas.Set(x, top + lane - 1, kInk);
    char label[16];
    std::snprintf(label, sizeof label, "C%d", note / 12 - 1);
    canvas.Text(2, top + lane / 2 - 2, label, kInk);
  }
  const int seconds = static_cast<int>(t.seconds);
  const int labelEvery = seconds <= 40 ? 5 : seconds <= 200 ? 20 : 60;
  for (int s = 0; s <= seconds; ++s) {
    const int x = kLeftMargin + static_cast<int>(std::lround(s * columnsPerSecond));
    const int length = s % labelEvery == 0 ? 5 : 2;
    for (int y = rows; y < rows + length; ++y) canvas.Set(x, y, kInk);
    if (s % labelEvery == 0) canvas.Text(x - 2, rows + 8, Clock(s), kInk);
  }
  return image;
}

namespace {

// libpng's callbacks: the encoded bytes go into memory, its errors end the
// encoding through the jump buffer and its warnings are dropped, so that it
// prints nothing of its own.
void AppendPngBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
void FlushNothing(png_structp) {}
[[noreturn]] void PngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

}  // namespace

std::vector<std::uint8_t> EncodePng(const RgbImage& image) {
  std::vector<std::uint8_t> encoded;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw InternalError("the PNG writer could not get its memory");
  }
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    rows[static_cast<size_t>(y)] = const_cast<png_bytep>(
        image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width) * 3);
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw InternalError("the PNG writer failed to encode the picture");
  }
  png_set_write_fn(png, &encoded, AppendPngBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The picture is mostly smooth runs along time: the left-neighbour filter
  // and a light compression write it three times as fast as the defaults,
  // for a quarter more bytes.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return encoded;
}

void WritePng(const std::string& path, const RgbImage& image) {
  const std::vector<std::uint8_t> encoded = EncodePng(image);
  WriteFileBytes(path, encoded.data(), encoded.size());
}

void WriteTranscriptionPng(const std::string& path, const Transcription& transcription) {
  WritePng(path, RenderTranscription(transcription));
}

}  // namespace korimbal::transcription
