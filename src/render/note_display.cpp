#include "render/note_display.h"

#include <algorithm>

#include "core/saturate.h"
#include "render/bitmap.h"

namespace korimbal::render {
namespace {

// The pixels of the view that lie inside both the view and the bitmap, in
// view coordinates: columns xLo .. xHi - 1, rows yLo .. yHi - 1.
class ViewPainter {
 public:
  ViewPainter(const BitmapRows& rows, const NoteView& view) noexcept
      : rows_(rows),
        originX_(view.originX),
        originY_(view.originY),
        xLo_(std::max<std::int64_t>(0, -originX_)),
        xHi_(std::min<std::int64_t>(view.viewWidth, rows.width - originX_)),
        yLo_(std::max<std::int64_t>(0, -originY_)),
        yHi_(std::min<std::int64_t>(view.viewHeight, rows.height - originY_)) {}

  // Paints the view points of columns X0 .. X1 and rows Y0 .. Y1 (both ends
  // included) that lie inside the view and the bitmap.
  void Fill(std::int64_t X0, std::int64_t X1, std::int64_t Y0, std::int64_t Y1,
            PixelColor color) const noexcept {
    const std::int64_t xFirst = std::max(X0, xLo_), xEnd = std::min(X1 + 1, xHi_);
    const std::int64_t yFirst = std::max(Y0, yLo_), yEnd = std::min(Y1 + 1, yHi_);
    for (std::int64_t Y = yFirst; Y < yEnd; ++Y) {
      std::uint8_t* pixel = rows_.Row(originY_ + Y) + 3 * (originX_ + xFirst);
      for (std::int64_t X = xFirst; X < xEnd; ++X, pixel += 3) WritePixel(pixel, color);
    }
  }

 private:
  BitmapRows rows_;
  std::int64_t originX_;
  std::int64_t originY_;
  std::int64_t xLo_;
  std::int64_t xHi_;
  std::int64_t yLo_;
  std::int64_t yHi_;
};

// Column of a tick: the tick's rounded column at the zoom, less the scroll,
// truncated toward zero. The product tick * tickScale is formed in 64 bits.
std::int64_t TickColumn(std::int64_t tick, const NoteView& view, double zoom,
                        double less) noexcept {
  const double column = static_cast<double>(tick * view.tickScale) * zoom;
  return core::SaturateFromDouble<std::int32_t>((column + 500) / 1000 - view.scrollX - less);
}

}  // namespace

int DrawNote(const BitmapDesc& bitmap, const NoteEvent* notes, const TrackColors* trackColors,
             const NoteView& view, const std::int32_t* trackVisible) noexcept {
  const ViewPainter painter(RowsOf(bitmap), view);
  const double Z = view.zoomPercent * 0.01;
  const std::int64_t L = view.laneHeight;
  const std::int64_t D = std::max<std::int64_t>(1, L / 5);  // inset of the top and bottom edges
  for (std::int32_t k = 0; k < view.noteCount; ++k) {
    const NoteEvent& note = notes[k];
    const std::int32_t t = NoteTrack(note.noteWord);
    if (trackVisible[t] == 0) continue;

    const std::int64_t start = note.start;
    const std::int64_t X0 = TickColumn(start, view, Z, 0);
    const std::int64_t X1 = TickColumn(start + note.extent, view, Z, 1);
    const std::int64_t n = NoteNumber(note.noteWord);
    const std::int64_t Y0 =
        L * (std::int64_t{view.laneCount} + view.lowestNote - 1 - n) - view.scrollY;
    const std::int64_t Y1 = Y0 + L - 1;
    const std::int64_t Yt = Y0 + D, Yb = Y1 - D;

    if (X0 < 0 && X1 < 0) continue;
    // Notes come in ascending start order: every later one starts further right.
    if (X0 > view.viewWidth && X1 > view.viewWidth) return 0;
    if ((Y0 < 0 && Y1 < 0) || (Y0 > view.viewHeight && Y1 > view.viewHeight)) continue;

    const TrackColors& c = trackColors[t];
    const bool flagged = note.displayFlag != 0;
    painter.Fill(X0, X0, Y0, Y1, c.bodyColor);
    painter.Fill(X0 + 1, X1 - 1, Yt, Yt, flagged ? c.bodyColor : c.lightColor);
    painter.Fill(X1, X1, Y0, Y1, c.bodyColor);
    painter.Fill(X0 + 1, X1 - 1, Yb, Yb, flagged ? c.bodyColor : c.darkColor);
    painter.Fill(X0 + 1, X1 - 1, Yt + 1, Yb - 1, flagged ? c.lightColor : c.bodyColor);
  }
  return 0;
}

}  // namespace korimbal::render
