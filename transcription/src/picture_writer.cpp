/*
 * Renders a transcription as a PNG picture and supplies the palette and bare spectrum image used
 * elsewhere. The overview's values become palette entries, which the library's drawing calls paint
 * into a bottom-up bitmap together with the notes. That bitmap is copied into a larger RGB image,
 * and the title, bars, chords, axes and colour scale are then drawn on it. A shared Plot converts
 * times to columns for the notes, bars and time axis, so that they line up with the spectrum. The
 * finished image is encoded in memory before it is written to a path.
 */
#include "picture_writer.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "file_writing.h"
#include "korimbal.h"
#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/writers.h"
#include "worker_pool.h"

namespace korimbal::transcription {
namespace {

// The plot's height, the spectrum's vertical zoom, the note lanes and the pitch axis all derive
// from this, which keeps notes and labels on their bins.
constexpr int kRowsPerBin = 2;
// Above the plot: the title, the chord names, the bar numbers and beat
// ticks; below it the time axis and its title.
constexpr int kTitleBaseline = 24;
constexpr int kChordBaseline = 52;
constexpr int kBarNumberBaseline = 68;
constexpr int kTop = kPictureTop;
constexpr int kBottom = 48;
constexpr int kTitlePx = 16;
constexpr int kLabelPx = 13;
constexpr int kSmallPx = 11;
constexpr std::uint32_t kBackground = 0x16161A;
constexpr std::uint32_t kInk = 0xECECEC;
constexpr std::uint32_t kDim = 0xA8A8B0;
constexpr std::uint32_t kChordInk = 0xFFD27F;
constexpr int kScaleGap = 12;
constexpr int kScaleWidth = 12;
constexpr int kScaleStepDb = 12;

// Magma's colours at nine even steps.
constexpr std::uint8_t kMagma[9][3] = {{0, 0, 4},       {28, 16, 68},   {79, 18, 123},
                                      {129, 37, 129},  {181, 54, 122}, {229, 80, 100},
                                      {251, 135, 97},  {254, 194, 135}, {252, 253, 191}};

// Indexed by semitones above C; the accidentals are multi-byte UTF-8, which TextPainter decodes.
const char* const kPitchNames[12] = {"C", "C♯", "D", "E♭", "E", "F", "F♯", "G", "A♭", "A", "B♭", "B"};

// m:ss, with tenths where the steps are shorter than a second.
std::string Clock(double seconds, bool tenths) {
  // Rounds to the smallest unit shown before splitting, so that carries work: 59.96 s with tenths
  // becomes 600 tenths and prints as 1:00.0, not 0:60.0. Negative times print as zero.
  const long long t = std::max(0LL, std::llround(seconds * (tenths ? 10 : 1)));
  const long long perMinute = tenths ? 600 : 60;
  char text[48];
  if (tenths) {
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", t / perMinute, t % perMinute / 10, t % 10);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", t / perMinute, t % perMinute);
  }
  return text;
}

std::string Fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// A key as musicians write it: "G major", "F♯ minor".
std::string KeyText(const Key& key) {
  // The double remainder brings negative tonics into 0 .. 11: -1 becomes 11, which is B.
  return std::string(kPitchNames[((key.tonic % 12) + 12) % 12]) + (key.minor ? " minor" : " major");
}

// A chord label as a lead sheet shows it: C, Am, G7, Fmaj7, Dm7.
std::string ChordText(const std::string& label) {
  // Splits root from quality at the colon: "F#:min7" gives "F♯" and "min7", hence "F♯m7". A label
  // without a colon is returned unchanged, and a quality not listed below is appended as it is, so
  // "G:7" becomes "G7".
  const std::size_t colon = label.find(':');
  if (colon == std::string::npos) return label;
  std::string root = label.substr(0, colon);
  if (root.size() == 2 && root[1] == '#') root = root.substr(0, 1) + "♯";
  if (root.size() == 2 && root[1] == 'b') root = root.substr(0, 1) + "♭";
  const std::string quality = label.substr(colon + 1);
  if (quality == "maj") return root;
  if (quality == "min") return root + "m";
  if (quality == "min7") return root + "m7";
  return root + quality;
}

std::string FileName(const std::string& input) {
  const std::string name = std::filesystem::path(input).filename().string();
  // A path that ends in a separator has no file name, so the whole input is shown instead.
  return name.empty() ? input : name;
}

// The title: the recording, its tempo, metre and key, and the time shown.
std::string Title(const Transcription& t, const std::string& input) {
  std::string title = FileName(input);
  const BeatGrid& g = t.grid;
  title += "  ·  " + (g.HasTempo() ? Fixed(g.tempo, 1) + " bpm, " + std::to_string(g.beatsPerBar) + "/" +
                                         std::to_string(g.beatUnit)
                                   : std::string("no tempo"));
  title += "  ·  " + (t.key ? KeyText(*t.key) : std::string("no key"));
  title += "  ·  " + Clock(t.seconds, false);
  const SpectrumOverview& o = t.overview;
  // The range is added only where the overview leaves out more than 0.05 s at either end, so small
  // rounding differences do not count as a cut.
  if (o.start > 0.05 || o.end() < t.seconds - 0.05) {
    title += "  (showing " + Clock(o.start, false) + " to " + Clock(o.end(), false) + ")";
  }
  return title;
}

// Where the spectrum sits in the image and which time each of its columns stands for. Column
// counts from the plot's own left edge, so code that draws on the whole image adds `left`.
struct Plot {
  int left = kPictureLeft;
  int top = kTop;
  int width = 0;
  int height = 0;
  double start = 0;
  double secondsPerColumn = 1;
  // The column of a time; columns outside the plot are outside [0, width).
  double Column(double seconds) const { return (seconds - start) / secondsPerColumn; }
  bool Shows(double seconds) const {
    const double c = Column(seconds);
    return c >= 0 && c < width;
  }
};

// The shortest step among these whose labels stand `gap` columns apart.
double NiceStep(double secondsPerColumn, int gap) {
  // The steps must stay in ascending order, since the first that fits wins: at 0.02 s per column
  // and a gap of 70, 1 s spans 50 columns and is too tight, so 2 s with 100 is taken.
  static constexpr double kSteps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 3600};
  for (double step : kSteps) {
    if (step / secondsPerColumn >= gap) return step;
  }
  return 3600;
}

void DrawTimeAxis(RgbImage& image, TextPainter& text, const Plot& plot) {
  const int y = plot.top + plot.height;
  const double step = NiceStep(plot.secondsPerColumn, 70);
  // Labels fall on whole multiples of the step rather than on the plot's start: a start of 30.5 s
  // with a 2 s step puts the first label at 16 * 2 = 32 s.
  const double first = std::ceil(plot.start / step - 1e-9) * step;
  for (double s = first; plot.Shows(s); s += step) {
    const int x = plot.left + static_cast<int>(std::lround(plot.Column(s)));
    image.Fill(x, y, 1, 5, kDim);
    const std::string label = Clock(s, step < 1);
    text.Draw(image, x - text.Width(label, kLabelPx) / 2, y + 19, label, kLabelPx, kInk);
  }
  const std::string title = "time (m:ss)";
  text.Draw(image, plot.left + (plot.width - text.Width(title, kLabelPx)) / 2, y + 39, title, kLabelPx, kDim);
}

void DrawPitchAxis(RgbImage& image, TextPainter& text, const Plot& plot, const SpectrumOverview& o) {
  const int lane = o.binsPerSemitone * kRowsPerBin;
  // The divisor is kept at 1 or more so that an overview without bins does not divide by zero.
  const int semitones = o.bins / std::max(1, o.binsPerSemitone);
  for (int s = 0; s < semitones; ++s) {
    const int note = o.lowestNote + s;
    // Pitch rises upwards while rows count downwards, so semitone 0 takes the bottom lane. With a
    // lane of 6 rows and 88 semitones its middle is at top + 6 * 87 + 3.
    const int y = plot.top + lane * (semitones - 1 - s) + lane / 2;  // the lane's middle
    if (note % 12 == 0) {
      image.Fill(plot.left - 5, y, 5, 1, kInk);
      char label[16];
      // Octaves are numbered so that note 60 is C4: 60 / 12 - 1 = 4.
      std::snprintf(label, sizeof label, "C%d", note / 12 - 1);
      text.Draw(image, plot.left - 8 - text.Width(label, kLabelPx), y + 5, label, kLabelPx, kInk);
    } else if (note % 12 == 7 && lane >= 4) {
      image.Fill(plot.left - 3, y, 3, 1, kDim);  // G: a shorter tick
    }
  }
  const std::string title = "pitch (note)";
  // The text runs upwards from its start, so centring it puts the start half its width below the
  // plot's middle.
  text.DrawUpwards(image, 16, plot.top + (plot.height + text.Width(title, kLabelPx)) / 2, title, kLabelPx, kDim);
}

void DrawColourScale(RgbImage& image, TextPainter& text, const Plot& plot) {
  const int x = plot.left + plot.width + kScaleGap;
  const std::vector<std::uint32_t> palette = SpectrumPalette(false);
  for (int y = 0; y < plot.height; ++y) {
    // The top row is kPictureTopDb and the bottom row kPictureFloorDb. The line below turns the
    // level back into an entry by the same linear rule as PaletteEntry; the two must change
    // together or the scale will misstate the colours.
    const double db = kPictureTopDb - (kPictureTopDb - kPictureFloorDb) * y / std::max(1, plot.height - 1);
    const int entry = static_cast<int>(std::lround((db - kPictureFloorDb) / (kPictureTopDb - kPictureFloorDb) *
                                                   (KORIMBAL_PALETTE_SIZE - 1)));
    image.Fill(x, plot.top + y, kScaleWidth, 1, palette[static_cast<std::size_t>(entry)]);
  }
  for (int db = static_cast<int>(kPictureTopDb); db >= kPictureFloorDb; db -= kScaleStepDb) {
    const int y = plot.top + static_cast<int>(std::lround((kPictureTopDb - db) / (kPictureTopDb - kPictureFloorDb) *
                                                          (plot.height - 1)));
    image.Fill(x + kScaleWidth, y, 3, 1, kInk);
    // The sign is written separately because std::to_string would give a hyphen instead of a true
    // minus sign.
    const std::string label = (db < 0 ? "−" : "") + std::to_string(std::abs(db));
    text.Draw(image, x + kScaleWidth + 5, y + 4, label, kSmallPx, kInk);
  }
  text.Draw(image, x - 4, kBarNumberBaseline, "dBFS", kSmallPx, kDim);
}

// Bar lines over the plot with their numbers above (the first bar after the
// first downbeat is bar 1), beat ticks above the plot, and the chord names
// where the chord changes.
void DrawBars(RgbImage& image, TextPainter& text, const Plot& plot, const Transcription& t) {
  const BeatGrid& g = t.grid;
  for (double b : g.beats) {
    if (!plot.Shows(b)) continue;
    image.Fill(plot.left + static_cast<int>(std::lround(plot.Column(b))), plot.top - 5, 1, 5, kDim);
  }
  const std::vector<double> downbeats = g.Downbeats();
  // Numbers as often as they fit: every bar, every 2nd, 4th, 8th ...
  double spacing = 1e9;
  // Finds the closest pair of downbeats, in columns. With fewer than two downbeats the large
  // starting value stays, and no number is skipped for want of room.
  for (std::size_t i = 1; i < downbeats.size(); ++i) {
    spacing = std::min(spacing, (downbeats[i] - downbeats[i - 1]) / plot.secondsPerColumn);
  }
  // The highest bar number plus 8 columns is the room a number needs. If that is 29 and bars are
  // 10 columns apart, `every` doubles from 1 to 4, as 4 * 10 is the first to reach 29. The limit
  // of 1024 ends the doubling even when the spacing is zero.
  const int widest = text.Width(std::to_string(downbeats.size()), kSmallPx) + 8;
  std::size_t every = 1;
  while (spacing * static_cast<double>(every) < widest && every < 1024) every *= 2;
  for (std::size_t i = 0; i < downbeats.size(); ++i) {
    if (!plot.Shows(downbeats[i])) continue;
    const int x = plot.left + static_cast<int>(std::lround(plot.Column(downbeats[i])));
    image.Fill(x, plot.top - 11, 1, 11, kInk);
    // Drawn with an opacity of 70 out of 255, so the spectrum and notes stay visible through the
    // bar line.
    image.Fill(x, plot.top, 1, plot.height, 0xFFFFFF, 70);
    const std::string number = std::to_string(i + 1);
    // Bar 1 is numbered along with the multiples of `every`, so 4 gives 1, 4, 8, 12; a number that
    // would cross the plot's right edge is left out.
    if (((i + 1) % every == 0 || i == 0) && x + 3 + text.Width(number, kSmallPx) <= plot.left + plot.width) {
      text.Draw(image, x + 3, kBarNumberBaseline, number, kSmallPx, kDim);
    }
  }
  // Chords: a name where the chord changes, none for N, none where it
  // would run into the next.
  std::vector<std::pair<int, std::string>> names;
  // Starting from "N" means a first chord with a real label counts as a change.
  std::string previous = "N";
  for (std::size_t i = 0; i < t.chords.size(); ++i) {
    const std::string& label = t.chords[i].label;
    // Chords that began before the shown time are moved to its start. Of several names landing on
    // the same spot, the overlap test below leaves at most the last.
    const double start = std::max(t.chords[i].start, plot.start);
    if (label != previous && label != "N" && plot.Shows(start)) {
      names.emplace_back(plot.left + static_cast<int>(std::lround(plot.Column(start))) + 3, ChordText(label));
    }
    // Updated for "N" as well, so a chord that returns after a gap is named again.
    previous = label;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const int end = names[i].first + text.Width(names[i].second, kLabelPx);
    // Each name is checked against the next one's start with 4 columns to spare, even if that next
    // name is itself left out; the last is checked against the plot's right edge.
    if (i + 1 < names.size() ? end + 4 > names[i + 1].first : end > plot.left + plot.width) continue;
    text.Draw(image, names[i].first, kChordBaseline, names[i].second, kLabelPx, kChordInk);
  }
}

// The notes in the plot's bitmap with DrawNote, in milli-columns so that
// its column rounding is exact.
void DrawNotes(BitmapDesc& bitmap, const Plot& plot, const SpectrumOverview& o, const std::vector<Note>& notes) {
  std::vector<NoteEvent> boxes;
  for (const Note& n : notes) {
    const double from = plot.Column(n.onset);
    const double to = plot.Column(n.offset);
    // Notes wholly outside the plot are skipped and the others cut to it, so starts and extents
    // are never negative for notes that end after they begin.
    if (to < 0 || from >= plot.width) continue;
    NoteEvent e{};
    // In thousandths of a column: a note from column 2.5 to 4 gets start 2500 and extent 1500.
    e.start = static_cast<std::int32_t>(std::lround(std::max(0.0, from) * 1000));
    e.extent = static_cast<std::int32_t>(std::lround((std::min<double>(plot.width, to) - std::max(0.0, from)) * 1000));
    e.noteWord = KorimbalNoteWord(0, n.pitch, n.velocity);
    boxes.push_back(e);
  }
  if (boxes.empty()) return;
  std::sort(boxes.begin(), boxes.end(), [](const NoteEvent& a, const NoteEvent& b) { return a.start < b.start; });
  TrackColors colors[KORIMBAL_TRACK_COUNT];
  for (TrackColors& c : colors) c = TrackColors{0xB9FBC0, 0x1B7F3A, 0x3DDC84};
  // The initialiser sets the first entry to 1 and the others to zero.
  std::int32_t visible[KORIMBAL_TRACK_COUNT] = {1};
  NoteView nv{};
  nv.noteCount = static_cast<std::int32_t>(boxes.size());
  nv.tickScale = 1;
  nv.laneCount = o.bins / std::max(1, o.binsPerSemitone);
  nv.lowestNote = o.lowestNote;
  nv.viewWidth = plot.width;
  nv.viewHeight = plot.height;
  nv.zoomPercent = 100;
  // Has to equal the height SpectrumBitmap gives a semitone, or the notes drift away from their
  // pitches.
  nv.laneHeight = o.binsPerSemitone * kRowsPerBin;
  DrawNote(&bitmap, boxes.data(), colors, &nv, visible);
}

// A library bitmap of the plot's size (24-bit, rows from the bottom).
struct PlotBitmap {
  // Declared before `bits`, whose size is computed from it: members are initialised in the order
  // of declaration.
  std::int32_t stride = 0;
  PixelBytes bits;
  BitmapDesc desc{};
  // Rows are padded to a multiple of 4 bytes: 5 columns need 15 bytes and get 16.
  PlotBitmap(std::int32_t columns, std::int32_t rows)
      : stride((3 * columns + 3) / 4 * 4), bits(static_cast<std::size_t>(stride) * static_cast<std::size_t>(rows)) {
    // Black, in pieces on the threads (the first touch of fresh pages).
    InPieces(static_cast<std::size_t>(rows), 64, [&](std::size_t from, std::size_t to) {
      std::memset(bits.data() + from * static_cast<std::size_t>(stride), 0, (to - from) * static_cast<std::size_t>(stride));
    });
    desc.width = columns;
    desc.height = rows;
    desc.widthBytes = stride;
    desc.planes = 1;
    desc.bitsPerPixel = 24;
    // Points into this object's own vector. Moving a PlotBitmap keeps the pointer right, since the
    // buffer moves along; a copy's desc would still point at the source's pixels.
    desc.bits = bits.data();
  }
  // Its pixels into the image with their top left at (left, top), cut at
  // the image's edges; rows in pieces on the threads.
  void CopyTo(RgbImage& image, int left, int top) const {
    // The limits are in bitmap coordinates: with left = -3 the copy starts at bitmap column 3,
    // which lands on image column 0.
    const int x0 = std::max(0, -left);
    const int x1 = std::min(desc.width, image.width - left);
    const int y0 = std::max(0, -top);
    const int y1 = std::min(desc.height, image.height - top);
    if (x0 >= x1 || y0 >= y1) return;
    InPieces(static_cast<std::size_t>(y1 - y0), 64, [&](std::size_t from, std::size_t to) {
      for (int y = y0 + static_cast<int>(from); y < y0 + static_cast<int>(to); ++y) {
        // Flips vertically: the image's rows run from the top, the bitmap's from the bottom, so
        // its last row is the uppermost.
        const std::uint8_t* in = bits.data() + static_cast<std::size_t>(desc.height - 1 - y) * static_cast<std::size_t>(stride);
        std::uint8_t* out = image.pixels.data() +
                            (static_cast<std::size_t>(top + y) * static_cast<std::size_t>(image.width) +
                             static_cast<std::size_t>(left)) * 3;
        for (int x = x0; x < x1; ++x) {  // blue, green, red to red, green, blue
          out[3 * x] = in[3 * x + 2];
          out[3 * x + 1] = in[3 * x + 1];
          out[3 * x + 2] = in[3 * x];
        }
      }
    });
  }
};

// The overview as palette entries, each value's level in dB placed on the
// palette, then painted by DrawGraph5 at unity gain.
PlotBitmap SpectrumBitmap(const SpectrumOverview& o) {
  const std::int32_t rows = o.bins * kRowsPerBin;
  PlotBitmap bitmap(std::max(1, o.columns), std::max(1, rows));
  // An empty overview yields a black bitmap of at least one pixel, so callers need no special
  // case.
  if (o.columns == 0 || o.bins == 0) return bitmap;
  // One table entry for each possible 16-bit value, so the logarithm is taken 65536 times at most
  // instead of once for every cell of the overview.
  std::vector<std::uint16_t> entry(65536);
  InPieces(entry.size(), 4096, [&](std::size_t from, std::size_t to) {
    for (std::size_t v = from; v < to; ++v) {
      entry[v] = static_cast<std::uint16_t>(PaletteEntry(static_cast<std::uint16_t>(v), o.levelDb));
    }
  });
  std::vector<std::uint16_t> entries(o.values.size());
  InPieces(entries.size(), 1 << 16, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) entries[i] = entry[o.values[i]];
  });
  SpectrumView view{};
  view.frameCount = o.columns;
  view.valuesPerFrame = o.bins;
  view.binsPerSemitone = o.binsPerSemitone;
  view.viewWidth = o.columns;
  view.viewHeight = rows;
  view.zoomXNum = 1;
  view.zoomXDen = 1;
  // Together with the denominator of 1 this gives a bin kRowsPerBin rows, matching the height the
  // bitmap was made with.
  view.zoomYNum = kRowsPerBin;
  view.zoomYDen = 1;
  view.gain = 1024;  // unity: an entry is its palette index
  view.mode = 0;
  view.opacityPercent = 100;
  const std::vector<std::uint32_t> white = SpectrumPalette(false);
  const std::vector<std::uint32_t> black = SpectrumPalette(true);
  std::vector<std::int32_t> work(static_cast<std::size_t>(o.bins));
  DrawGraph5(&bitmap.desc, entries.data(), entries.data(), white.data(), black.data(), &view, work.data());
  return bitmap;
}

}  // namespace

// The reverse of the width RenderTranscription builds from both margins and the plot. A positive
// width too small for the margins still gives one column; zero or less gives 0.
int PicturePlotColumns(int width) { return width > 0 ? std::max(1, width - kPictureLeft - kPictureRight) : 0; }

std::vector<std::uint32_t> SpectrumPalette(bool blackKeys) {
  std::vector<std::uint32_t> palette;
  for (int i = 0; i < KORIMBAL_PALETTE_SIZE; ++i) {
    // Spreads the entries over the eight intervals between the nine colours. Position 2.5 lies
    // halfway between colours 2 and 3, so its red is 79 + 50 * 0.5 = 104.
    const double at = i / static_cast<double>(KORIMBAL_PALETTE_SIZE - 1) * 8;
    // The last entry sits exactly at 8; capping the index at 7 makes it the far end of the last
    // interval instead of reading past the table.
    const int k = std::min(7, static_cast<int>(at));
    const double f = at - k;
    std::uint32_t color = 0;
    for (int c = 0; c < 3; ++c) {
      double v = kMagma[k][c] + (kMagma[k + 1][c] - kMagma[k][c]) * f;
      // The black-key palette has the same colours at 80 percent brightness.
      if (blackKeys) v *= 0.8;
      color = (color << 8) | static_cast<std::uint32_t>(std::lround(v));
    }
    palette.push_back(color);
  }
  return palette;
}

int PaletteEntry(std::uint16_t value, double levelDb) {
  // Zero has no level in dB, so it takes the lowest entry directly.
  if (value == 0) return 0;
  // A value equal to kFullScaleSineValue is 0 dB before levelDb is taken off; doubling a value
  // adds about 6 dB. Levels beyond the picture's range are clamped to the end entries below.
  const double db = 20 * std::log10(value / kFullScaleSineValue) - levelDb;
  const double at = (db - kPictureFloorDb) / (kPictureTopDb - kPictureFloorDb) * (KORIMBAL_PALETTE_SIZE - 1);
  return static_cast<int>(std::clamp<double>(std::round(at), 0, KORIMBAL_PALETTE_SIZE - 1));
}

// The spectrum alone, without notes, axes or margins, so one overview column is one pixel column;
// TranscriptionPage embeds this image in its page.
RgbImage RenderSpectrum(const SpectrumOverview& overview) {
  const PlotBitmap bitmap = SpectrumBitmap(overview);
  RgbImage image(bitmap.desc.width, bitmap.desc.height, 0);
  bitmap.CopyTo(image, 0, 0);
  return image;
}

RgbImage RenderTranscription(const Transcription& t, const std::string& input) {
  const SpectrumOverview& o = t.overview;
  Plot plot;
  plot.width = std::max(1, o.columns);
  plot.height = std::max(1, o.bins * kRowsPerBin);
  plot.start = o.start;
  // Plot::Column divides by this, so an overview without a time scale gets a stand-by of 0.01 s
  // per column.
  plot.secondsPerColumn = o.secondsPerColumn > 0 ? o.secondsPerColumn : 0.01;

  PlotBitmap bitmap = SpectrumBitmap(o);
  // The notes go into the bitmap before it is copied, because CopyTo overwrites the plot area. For
  // the same reason the bar lines, which blend over the plot, are drawn after the copy.
  DrawNotes(bitmap.desc, plot, o, t.notes);

  RgbImage image(kPictureLeft + plot.width + kPictureRight, kTop + plot.height + kBottom, kBackground);
  bitmap.CopyTo(image, plot.left, plot.top);
  TextPainter text;
  text.Draw(image, plot.left, kTitleBaseline, Title(t, input), kTitlePx, kInk);
  DrawBars(image, text, plot, t);
  DrawPitchAxis(image, text, plot, o);
  DrawTimeAxis(image, text, plot);
  DrawColourScale(image, text, plot);
  return image;
}

namespace {

// libpng's callbacks: the encoded bytes go into memory, its errors end the
// encoding through the jump buffer and its warnings are dropped, so that it
// prints nothing of its own.
void AppendPngBytes(png_structp png, png_bytep data, png_size_t size) {
  // The pointer is the one EncodePng registers with png_set_write_fn, its `encoded` vector.
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
void FlushNothing(png_structp) {}
// libpng requires that its error handler does not return, so this jumps back to the setjmp in
// EncodePng, which then sees 1.
[[noreturn]] void PngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

}  // namespace

std::vector<std::uint8_t> EncodePng(const RgbImage& image) {
  std::vector<std::uint8_t> encoded;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    // Also reached when `png` itself is null, which libpng's destroy function accepts.
    png_destroy_write_struct(&png, nullptr);
    throw InternalError("the PNG writer could not get its memory");
  }
  std::string bytes;
  // Built before setjmp so that a jump back skips no destructor; the throw that follows then
  // releases the vectors in the usual way.
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    // libpng's row type is not const, but writing only reads the rows, so the cast leaves the
    // image unchanged.
    rows[static_cast<size_t>(y)] = const_cast<png_bytep>(
        image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width) * 3);
  }
  // Returns 0 when first called, and 1 when PngFailed jumps here. The calls that write have to
  // come after it, as an error needs this point to return to.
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
  // Writes the closing chunk; until then `encoded` is not a complete PNG.
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return encoded;
}

void WritePng(const std::string& path, const RgbImage& image) {
  // Encoding finishes before the path is touched, so a failure in it throws without having written
  // anything there.
  const std::vector<std::uint8_t> encoded = EncodePng(image);
  WriteFileBytes(path, encoded.data(), encoded.size());
}

void WriteTranscriptionPng(const std::string& path, const Transcription& transcription) {
  WritePng(path, RenderTranscription(transcription, transcription.input));
}

}  // namespace korimbal::transcription
