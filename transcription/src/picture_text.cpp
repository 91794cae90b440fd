/*
 * Turns UTF-8 strings into pixels of an RGB image. Text is decoded to code points, FreeType
 * rasterises each one once per size into a cache, and the cached coverage becomes the opacity with
 * which the text colour is blended in. Measuring and drawing use the same cached advances, so text
 * placed by its measured width lands where expected.
 */
#include "picture_text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>

#include "korimbal/transcription/errors.h"
#include "worker_pool.h"

namespace korimbal::transcription {

extern const std::uint8_t kPictureFont[];
extern const std::size_t kPictureFont_SIZE;

namespace {

// The code points of UTF-8 text; a broken sequence reads as '?'.
std::u32string CodePoints(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length, 0 for a byte that cannot start a character. Such a
    // byte, or a sequence cut off by the end, yields one '?' and a step of one byte, so decoding
    // resumes at the very next byte.
    const int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
      out += U'?';
      ++i;
      continue;
    }
    // The lead byte gives its low bits and each further byte six more: for é, 0xC3 & 0x1F is 3,
    // then 3 << 6 | 0x29 is 0xE9.
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
    out += c;
    i += static_cast<std::size_t>(length);
  }
  return out;
}

}  // namespace

RgbImage::RgbImage(int w, int h, std::uint32_t rgb) : width(w), height(h) {
  const std::size_t row = static_cast<std::size_t>(std::max(0, w)) * 3;
  const std::size_t rows = static_cast<std::size_t>(std::max(0, h));
  // The allocator leaves these bytes unset, so the copy below has to cover every row.
  pixels.resize(row * rows);
  if (row == 0 || rows == 0) return;
  // One row pixel by pixel, then copied into every row, in pieces on the
  // threads of the work that calls (the first touch of fresh pages).
  std::vector<std::uint8_t> first(row);
  for (std::size_t i = 0; i < row; i += 3) {
    first[i] = static_cast<std::uint8_t>(rgb >> 16);
    first[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
    first[i + 2] = static_cast<std::uint8_t>(rgb);
  }
  InPieces(rows, 64, [&](std::size_t from, std::size_t to) {
    for (std::size_t r = from; r < to; ++r) std::memcpy(pixels.data() + r * row, first.data(), row);
  });
}

void RgbImage::Blend(int x, int y, std::uint32_t rgb, int alpha) {
  // Clipping here lets Fill and the glyph loops run past the image's edges; zero coverage leaves a
  // pixel as it was.
  if (x < 0 || y < 0 || x >= width || y >= height || alpha <= 0) return;
  std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
  const int a = std::min(alpha, 255);
  for (int c = 0; c < 3; ++c) {
    const int ink = static_cast<int>((rgb >> (16 - 8 * c)) & 0xFF);
    // Adding 127 rounds to nearest: ink 255 at alpha 128 over 100 gives 45467 / 255 = 178, where
    // plain truncation would give 177.
    p[c] = static_cast<std::uint8_t>((ink * a + p[c] * (255 - a) + 127) / 255);
  }
}

void RgbImage::Fill(int x, int y, int w, int h, std::uint32_t rgb, int alpha) {
  for (int r = y; r < y + h; ++r) {
    for (int c = x; c < x + w; ++c) Blend(c, r, rgb, alpha);
  }
}

// Does no clipping, unlike Blend: x and y must lie inside the image.
std::uint32_t RgbImage::At(int x, int y) const {
  const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
  return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

struct TextPainter::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int px = 0;
  // The face goes first, because closing the library also destroys its faces. Either pointer is
  // still null if the constructor's set-up stopped early.
  ~Face() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

TextPainter::TextPainter() : face_(std::make_unique<Face>()) {
  if (FT_Init_FreeType(&face_->library) != 0 ||
      FT_New_Memory_Face(face_->library, kPictureFont, static_cast<FT_Long>(kPictureFont_SIZE), 0,
                         &face_->face) != 0) {
    // face_ is already constructed here, so the throw still runs ~Face and frees what was opened.
    throw InternalError("the picture's font could not be loaded");
  }
}

// Defined here because unique_ptr can delete Face only where the type is complete.
TextPainter::~TextPainter() = default;

const TextPainter::Glyph& TextPainter::GlyphOf(char32_t c, int px) {
  const auto key = std::make_pair(c, px);
  const auto found = glyphs_.find(key);
  if (found != glyphs_.end()) return found->second;
  Glyph& g = glyphs_[key];
  if (face_->px != px) {
    FT_Set_Pixel_Sizes(face_->face, 0, static_cast<FT_UInt>(px));
    face_->px = px;
  }
  // A glyph that fails to load stays in the cache with zero size and advance: it draws nothing and
  // is not tried again. The returned reference stays valid as the map grows.
  if (FT_Load_Char(face_->face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) return g;
  const FT_GlyphSlot slot = face_->face->glyph;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = static_cast<int>(slot->bitmap.width);
  g.rows = static_cast<int>(slot->bitmap.rows);
  // FreeType's advance is in 64ths of a pixel; adding 32 rounds it, so 480 (7.5 pixels) becomes 8.
  g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
  g.coverage.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.rows));
  for (int r = 0; r < g.rows; ++r) {
    // FreeType's rows can be padded, so they are stepped by pitch, while coverage is packed at
    // exactly width bytes per row.
    const unsigned char* row = slot->bitmap.buffer + static_cast<std::ptrdiff_t>(r) * slot->bitmap.pitch;
    std::copy(row, row + g.width, g.coverage.begin() + static_cast<std::ptrdiff_t>(r) * g.width);
  }
  return g;
}

int TextPainter::Width(const std::string& text, int px) {
  int width = 0;
  for (char32_t c : CodePoints(text)) width += GlyphOf(c, px).advance;
  return width;
}

void TextPainter::Draw(RgbImage& image, int x, int baseline, const std::string& text, int px,
                       std::uint32_t rgb) {
  for (char32_t c : CodePoints(text)) {
    const Glyph& g = GlyphOf(c, px);
    for (int r = 0; r < g.rows; ++r) {
      for (int k = 0; k < g.width; ++k) {
        image.Blend(x + g.left + k, baseline - g.top + r, rgb,
                    g.coverage[static_cast<std::size_t>(r) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(k)]);
      }
    }
    x += g.advance;
  }
}

void TextPainter::DrawUpwards(RgbImage& image, int x, int bottom, const std::string& text, int px,
                              std::uint32_t rgb) {
  // Along the text: upwards from `bottom`; across it: leftwards from x.
  int along = 0;
  for (char32_t c : CodePoints(text)) {
    const Glyph& g = GlyphOf(c, px);
    for (int r = 0; r < g.rows; ++r) {
      for (int k = 0; k < g.width; ++k) {
        // The quarter turn swaps the axes: a glyph's column k moves the pixel up the image, and
        // its row r moves it to the right.
        image.Blend(x - g.top + r, bottom - (along + g.left + k), rgb,
                    g.coverage[static_cast<std::size_t>(r) * static_cast<std::size_t>(g.width) + static_cast<std::size_t>(k)]);
      }
    }
    along += g.advance;
  }
}

}  // namespace korimbal::transcription
