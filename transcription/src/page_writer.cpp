// The page to check a transcription: one self-contained HTML file (the
// template transcription/data/page.html, built in) holding the JSON record,
// the spectrum's picture and the recording, with the script that draws the
// piano roll over the spectrum and plays the recording and the notes.
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/writers.h"
#include "memory_sound_file.h"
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

// Ogg's page checksum: CRC-32 with the polynomial 0x04C11DB7, neither input
// nor output reflected, from 0.
std::uint32_t OggChecksum(const unsigned char* bytes, std::size_t size) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint32_t>(bytes[i]) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// libsndfile gives each Ogg stream a random serial number: every page gets
// the same one instead, its checksum made anew, so that the same recording
// always gives the same page.
void FixOggSerial(std::string& ogg) {
  constexpr std::uint32_t kSerial = 0x6B6F7269;  // "kori"
  std::size_t at = 0;
  while (at + 27 <= ogg.size() && ogg.compare(at, 4, "OggS") == 0) {
    auto* page = reinterpret_cast<unsigned char*>(ogg.data() + at);
    const std::size_t segments = page[26];
    if (at + 27 + segments > ogg.size()) return;
    std::size_t size = 27 + segments;
    for (std::size_t k = 0; k < segments; ++k) size += page[27 + k];
    if (at + size > ogg.size()) return;
    for (int k = 0; k < 4; ++k) page[14 + k] = static_cast<unsigned char>(kSerial >> (8 * k));
    for (int k = 0; k < 4; ++k) page[22 + k] = 0;
    const std::uint32_t crc = OggChecksum(page, size);
    for (int k = 0; k < 4; ++k) page[22 + k] = static_cast<unsigned char>(crc >> (8 * k));
    at += size;
  }
}

// The recording encoded in `format` in memory; empty where libsndfile
// cannot encode it so (Vorbis refuses some rates).
std::string Encode(const Audio& audio, int format, double quality) {
  SF_VIRTUAL_IO io = MemorySoundFile::Io();
  MemorySoundFile file;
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
  std::string ogg = Encode(audio, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.4);
  if (!ogg.empty()) {
    FixOggSerial(ogg);
    return "data:audio/ogg;base64," + Base64(ogg);
  }
  const std::string wav = Encode(audio, SF_FORMAT_WAV | SF_FORMAT_PCM_16, -1);
  return wav.empty() ? std::string() : "data:audio/wav;base64," + Base64(wav);
}

std::string PngText(const RgbImage& image) {
  const std::vector<std::uint8_t> png = EncodePng(image);
  return std::string(png.begin(), png.end());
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

std::string TranscriptionPage(const Transcription& t, const std::string& folder) {
  const std::string& input = t.input;
  const SpectrumOverview& o = t.overview;
  const nlohmann::ordered_json spectrum = {
      {"image", "data:image/png;base64," + Base64(PngText(RenderSpectrum(o)))},
      {"start", o.start},
      {"secondsPerColumn", o.secondsPerColumn},
      {"columns", o.columns},
      {"bins", o.bins},
      {"lowestNote", o.lowestNote},
      {"binsPerSemitone", o.binsPerSemitone}};
  nlohmann::ordered_json audio;  // null: no recording
  using PageAudio = TranscriptionOptions::PageAudio;
  if (t.options.pageAudio == PageAudio::Embed) {
    const std::string url = EmbeddedRecording(input);
    if (!url.empty()) audio = url;
  } else if (t.options.pageAudio == PageAudio::Link && input != "<array>") {
    std::error_code error;
    const std::filesystem::path from = std::filesystem::absolute(folder.empty() ? "." : folder, error).lexically_normal();
    audio = PercentEncodedPath(
        std::filesystem::absolute(input, error).lexically_normal().lexically_relative(from).generic_string());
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

void WriteTranscriptionPage(const std::string& path, const Transcription& t) {
  WriteTextFile(path, TranscriptionPage(t, std::filesystem::path(path).parent_path().string()));
}

}  // namespace korimbal::transcription
