// The page to check a transcription: one self-contained HTML file (the
// template transcription/data/page.html, built in) holding the JSON record,
// the spectrum's picture and the recording, with the script that draws the
// piano roll over the spectrum and plays the recording and the notes.
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/writers.h"
#include "picture_writer.h"

namespace korimbal::transcription {

extern const std::uint8_t kPageTemplate[];
extern const std::size_t kPageTemplate_SIZE;

namespace {

std::string Base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

// A file in memory for libsndfile's virtual I/O.
struct MemoryFile {
  std::string bytes;
  sf_count_t at = 0;
};

sf_count_t MemoryLength(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }
sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->at : static_cast<sf_count_t>(f->bytes.size());
  f->at = std::max<sf_count_t>(0, base + offset);
  return f->at;
}
sf_count_t MemoryRead(void* to, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const sf_count_t n = std::clamp<sf_count_t>(static_cast<sf_count_t>(f->bytes.size()) - f->at, 0, count);
  std::memcpy(to, f->bytes.data() + f->at, static_cast<std::size_t>(n));
  f->at += n;
  return n;
}
sf_count_t MemoryWrite(const void* from, sf_count_t count, void* user) {
  auto* f = static_cast<MemoryFile*>(user);
  const auto end = static_cast<std::size_t>(f->at + count);
  if (f->bytes.size() < end) f->bytes.resize(end);
  std::memcpy(f->bytes.data() + f->at, from, static_cast<std::size_t>(count));
  f->at += count;
  return count;
}
sf_count_t MemoryTell(void* user) { return static_cast<MemoryFile*>(user)->at; }

// The recording encoded in `format` in memory; empty where libsndfile
// cannot encode it so (Vorbis refuses some rates).
std::string Encode(const Audio& audio, int format, double quality) {
  SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
  MemoryFile file;
  SF_INFO info{};
  info.samplerate = audio.sampleRate;
  info.channels = audio.channels;
  info.format = format;
  SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &file);
  if (sf == nullptr) return {};
  if (quality >= 0) sf_command(sf, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
  // In blocks: libvorbis's analysis buffer fails on one write of minutes.
  constexpr sf_count_t kBlock = 4096;
  const sf_count_t frames = audio.frames();
  bool written = true;
  for (sf_count_t at = 0; at < frames && written; at += kBlock) {
    const sf_count_t n = std::min(kBlock, frames - at);
    written = sf_writef_short(sf, audio.samples.data() + at * audio.channels, n) == n;
  }
  sf_close(sf);
  return written ? file.bytes : std::string();
}

// The recording as a data URL: Ogg Vorbis, or 16-bit WAV where Vorbis
// cannot take its rate. Empty where the input cannot be read again.
std::string EmbeddedRecording(const std::string& input) {
  Audio audio;
  try {
    audio = ReadAudio(input);
  } catch (const InputError&) {
    return {};
  }
  // At most two channels: ReadAudio mixes more down to stereo.
  const std::string ogg = Encode(audio, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.4);
  if (!ogg.empty()) return "data:audio/ogg;base64," + Base64(ogg);
  const std::string wav = Encode(audio, SF_FORMAT_WAV | SF_FORMAT_PCM_16, -1);
  return wav.empty() ? std::string() : "data:audio/wav;base64," + Base64(wav);
}

// JSON inside a <script> element: "</" and "<!--" could end it or open a
// comment, so their "<" is written as an escape.
std::string ScriptJson(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] == '<' && (json.compare(i, 2, "</") == 0 || json.compare(i, 4, "<!--") == 0)) {
      out += "\\u003c";
    } else {
      out += json[i];
    }
  }
  return out;
}

std::string DataElement(const std::string& id, const std::string& json) {
  return "<script type=\"application/json\" id=\"" + id + "\">" + ScriptJson(json) + "</script>\n";
}

}  // namespace

std::string PercentEncodedPath(const std::string& path) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || std::strchr("/._-~", c) != nullptr) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string TranscriptionPage(const Transcription& t, const std::string& input, const PageOptions& options) {
  const SpectrumOverview& o = t.overview;
  const nlohmann::ordered_json spectrum = {
      {"image", "data:image/png;base64," + Base64(PngBytes(RenderSpectrum(o)))},
      {"start", o.start},
      {"secondsPerColumn", o.secondsPerColumn},
      {"columns", o.columns},
      {"bins", o.bins},
      {"lowestNote", o.lowestNote},
      {"binsPerSemitone", o.binsPerSemitone}};
  nlohmann::ordered_json audio;  // null: no recording
  if (options.audio == PageOptions::Audio::Embed) {
    const std::string url = EmbeddedRecording(input);
    if (!url.empty()) audio = url;
  } else if (options.audio == PageOptions::Audio::Link && !options.link.empty()) {
    audio = PercentEncodedPath(options.link);
  }
  const std::string data = DataElement("transcription", TranscriptionJson(t, input)) +
                           DataElement("spectrum", spectrum.dump()) + DataElement("audio", audio.dump());
  std::string page(reinterpret_cast<const char*>(kPageTemplate), kPageTemplate_SIZE);
  const std::string marker = "<!--KORIMBAL:DATA-->";
  const std::size_t at = page.find(marker);
  if (at == std::string::npos) throw InternalError("the page's template has no place for its data");
  page.replace(at, marker.size(), data);
  return page;
}

}  // namespace korimbal::transcription
