#include "notes/spectrum_to_notes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/semitone_plane.h"

namespace korimbal::notes {
namespace {

// Semitones from a note down to the places of the 2nd and 3rd harmonics of a
// lower note (the octave and the octave plus fifth), and up to the 2nd, 3rd
// and 4th harmonics of the note itself.
constexpr std::int32_t kOctave = 12;
constexpr std::int32_t kOctaveAndFifth = 19;
constexpr std::int32_t kTwoOctaves = 24;

// Step 1 of DelDrum for one frame: row holds the frame's spectrum values and
// is read only; cells receives the peak-picked strengths.
void PickPeaks(const std::int32_t* row, std::int32_t n, std::uint16_t* cells) noexcept {
  for (std::int32_t j = 0; j < n; ++j) {
    const std::int32_t x = row[j];
    std::int32_t h = 0;
    if (j >= 2) h = std::max(h, row[j - 2]);
    if (j >= 1) h = std::max(h, row[j - 1]);
    if (j < n - 1) h = std::max(h, row[j + 1]);
    if (j < n - 2) h = std::max(h, row[j + 2]);
    // At most x: 3 * (x - h) < x where x < 1.5 h.
    cells[j] = static_cast<std::uint16_t>(core::PeakPick(x, h));
  }
}

// Second pass, overtone discount: w is the row before the pass.
void DiscountOvertones(const std::int32_t* w, std::int32_t n, std::uint16_t* cells) noexcept {
  for (std::int32_t j = 0; j < n; ++j) {
    std::int32_t v = w[j];
    if (j >= kOctave) v -= w[j - kOctave] / 6;
    if (j >= kOctaveAndFifth) v -= w[j - kOctaveAndFifth] / 12;
    cells[j] = static_cast<std::uint16_t>(std::max(v, 0));
  }
}

// Second pass, strongest fundamental: the cell whose own strength and whose
// 2nd, 3rd and 4th harmonics score highest keeps its score, the rest of the
// row becomes 0. The lowest column wins a tie; an all-zero row keeps column
// 0 at 0.
void KeepStrongestFundamental(const std::int32_t* w, std::int32_t n,
                              std::uint16_t* cells) noexcept {
  auto above = [&](std::int32_t j) { return j < n ? w[j] : 0; };
  std::int32_t best = 0;
  std::int32_t bestScore = 0;
  for (std::int32_t j = 0; j < n; ++j) {
    // At most 13 * 65535: no overflow in 32 bits.
    std::int32_t score = (4 * w[j] + 3 * (above(j + kOctave) + above(j + kOctaveAndFifth) +
                                          above(j + kTwoOctaves))) /
                         6;
    score = std::min(score, 65535);
    if (score > bestScore) best = j, bestScore = score;
  }
  std::fill(cells, cells + n, std::uint16_t{0});
  cells[best] = static_cast<std::uint16_t>(bestScore);
}

}  // namespace

int DelDrum(std::int32_t byteOffset, std::uint16_t* activity, const NoteParams& params,
            std::int32_t* work) noexcept {
  const std::int32_t frames = params.frameCount;
  const std::int32_t n = params.semitoneCount;
  // With no semitones there are no cells, not even the one the strongest
  // fundamental would be written to.
  if (frames <= 0 || n <= 0) return 0;
  const core::SemitonePlane spectrum(params.spectrumBase, byteOffset, params.frameStride,
                                     params.binsPerSemitone);
  auto rowOf = [&](std::int32_t r) { return activity + static_cast<std::ptrdiff_t>(r) * n; };

  // Pass 1 reads the spectrum only; the work area holds the frame's values so
  // that each is read once.
  for (std::int32_t r = 0; r < frames; ++r) {
    for (std::int32_t j = 0; j < n; ++j) work[j] = spectrum(r, j);
    PickPeaks(work, n, rowOf(r));
  }

  for (std::int32_t r = 0; r < frames; ++r) {
    std::uint16_t* cells = rowOf(r);
    for (std::int32_t j = 0; j < n; ++j) work[j] = cells[j];
    if (params.monophonic == 0) {
      DiscountOvertones(work, n, cells);
    } else {
      KeepStrongestFundamental(work, n, cells);
    }
  }
  return 0;
}

namespace {

// One column of an activity map seen along time.
class Column {
 public:
  Column(const std::uint16_t* activity, std::int32_t semitoneCount, std::int32_t column) noexcept
      : activity_(activity), stride_(semitoneCount), column_(column) {}

  std::int32_t Cell(std::int64_t frame) const noexcept {
    return activity_[frame * stride_ + column_];
  }

  // Sum of the cells of frames first .. first + count - 1. In 64 bits: a note
  // of more than 32768 frames near full scale overflows 32 bits.
  std::int64_t Sum(std::int64_t first, std::int64_t count) const noexcept {
    std::int64_t sum = 0;
    for (std::int64_t q = first; q < first + count; ++q) sum += Cell(q);
    return sum;
  }

  std::int32_t Largest(std::int64_t first, std::int64_t count) const noexcept {
    std::int32_t largest = 0;
    for (std::int64_t q = first; q < first + count; ++q) largest = std::max(largest, Cell(q));
    return largest;
  }

  // The first q of first .. first + count - 2 whose change to q + 1 is the
  // steepest rise (sign +1) or fall (sign -1); none when no change goes that
  // way.
  std::int64_t Steepest(std::int64_t first, std::int64_t count, std::int32_t sign,
                        std::int64_t none) const noexcept {
    std::int64_t at = none;
    std::int32_t steepest = 0;
    for (std::int64_t q = first; q <= first + count - 2; ++q) {
      const std::int32_t change = sign * (Cell(q + 1) - Cell(q));
      if (change > steepest) steepest = change, at = q;
    }
    return at;
  }

 private:
  const std::uint16_t* activity_;
  std::int64_t stride_;
  std::int64_t column_;
};

}  // namespace

std::int32_t VdToNote(const std::uint16_t* activity, const NoteParams& params,
                      NoteSegment* segments) noexcept {
  const std::int64_t n = params.semitoneCount;
  // The range arithmetic is in 64 bits so that no pair of note numbers can
  // overflow it.
  std::int64_t first = static_cast<std::int64_t>(params.scanLowNote) - params.lowestNote;
  std::int64_t width = params.scanNoteCount;
  if (first >= n) return 0;
  if (first < 0) width += first, first = 0;
  if (first + width > n) width = n - first;
  if (width <= 0) return 0;

  const std::int32_t T = 100000 / params.sensitivity;
  const std::int32_t T2 = T / 2;
  // A quarter of a second of frames, rounded, at least 1.
  const std::int64_t u =
      std::max<std::int64_t>((static_cast<std::int64_t>(params.framesPerSecond) + 2) / 4, 1);
  const std::int64_t L = static_cast<std::int64_t>(params.frameCount) - u;

  std::int32_t written = 0;
  for (std::int64_t c = first; c < first + width; ++c) {
    const Column cells(activity, params.semitoneCount, static_cast<std::int32_t>(c));
    auto average = [&](std::int64_t p) { return cells.Sum(p, u) / u; };

    std::int64_t r = 0;
    while (r < L) {
      if (average(r) < T) {
        ++r;
        continue;
      }
      // Back edge: walk down while the average stays at half the threshold.
      std::int64_t s = r;
      if (r > 0) {
        while (average(s) >= T2) {
          if (--s == 0) break;
        }
      }
      // Onset at the steepest rise of the window after the back edge.
      const std::int64_t onset = cells.Steepest(s, u, +1, s + u / 2);
      // Front edge: walk up while the average stays at half the threshold.
      std::int64_t e = r;
      while (average(e) >= T2) {
        if (++e >= L) break;
      }
      // Offset at the steepest fall of the window after the front edge.
      const std::int64_t offset = cells.Steepest(e, u, -1, e + u / 2);
      if (onset < offset) {
        const std::int64_t length = offset - onset;
        const std::int64_t mean = cells.Sum(onset, length) / length;
        NoteSegment& segment = segments[written];
        segment.startFrame = static_cast<std::int32_t>(onset);
        segment.endFrame = static_cast<std::int32_t>(offset);
        segment.column = static_cast<std::int32_t>(c);
        segment.level = static_cast<std::int32_t>((mean + cells.Largest(onset, length)) / 2);
        if (++written == kMaxSegments) return written;
      }
      r = offset + 2;
    }
  }
  return written;
}

}  // namespace korimbal::notes
