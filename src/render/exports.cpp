// The exports of display rendering.
#include "korimbal.h"
#include "render/note_display.h"
#include "render/replace_color.h"
#include "render/spectrum_display.h"

extern "C" {

// Each export dereferences its descriptor pointers and forwards to the renderer of the same name,
// so bitmap and view must not be null. Here work needs room for valuesPerFrame values, and
// secondary may be null in mode 0.
KORIMBAL_API int32_t KORIMBAL_CALL DrawGraph5(const BitmapDesc* bitmap, const uint16_t* primary,
                                              const uint16_t* secondary,
                                              const PixelColor* whiteKeyPalette,
                                              const PixelColor* blackKeyPalette,
                                              const SpectrumView* view, int32_t* work) noexcept {
  return korimbal::render::DrawGraph5(*bitmap, primary, secondary, whiteKeyPalette,
                                      blackKeyPalette, *view, work);
}

// Notes must ascend by start, because drawing stops at the first visible-track note wholly right
// of the view. Both track arrays are indexed by 0 to 15.
KORIMBAL_API int32_t KORIMBAL_CALL DrawNote(const BitmapDesc* bitmap, const NoteEvent* notes,
                                            const TrackColors* trackColors, const NoteView* view,
                                            const int32_t* trackVisible) noexcept {
  return korimbal::render::DrawNote(*bitmap, notes, trackColors, *view, trackVisible);
}

// colorMap holds 2 * count entries: with count 2, a pixel equal to colorMap[1] becomes
// colorMap[3]. A count of 0 or less changes nothing.
KORIMBAL_API int32_t KORIMBAL_CALL ReplaceColor(const BitmapDesc* bitmap,
                                                const PixelColor* colorMap,
                                                int32_t count) noexcept {
  return korimbal::render::ReplaceColor(*bitmap, colorMap, count);
}

}  // extern "C"
