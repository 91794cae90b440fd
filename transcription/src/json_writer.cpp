#include <cmath>

#include <nlohmann/json.hpp>

#include "korimbal.h"
#include "korimbal/transcription/writers.h"

namespace korimbal::transcription {
namespace {

// Raised when a field changes its meaning or goes away; new fields keep it.
// docs/json-schema.md describes every field.
constexpr int kJsonSchema = 5;

// Rounds to `digits` decimals; the division makes the nearest double of the
// decimal, so that the JSON shows it as written.
double Round(double value, int digits) {
  // Halves go away from zero: 0.12345 to 2 decimals is 12.345, then 12, then 0.12.
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}

nlohmann::ordered_json Times(const std::vector<double>& seconds) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (double s : seconds) out.push_back(Round(s, 4));
  return out;
}

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing beyond U+10FFFF.
bool IsUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned c = s[i];
    int length = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i < static_cast<std::size_t>(length) || s[i + 1] < low || s[i + 1] > high) return false;
    for (int k = 2; k < length; ++k) {
      if ((s[i + static_cast<std::size_t>(k)] & 0xC0) != 0x80) return false;
    }
    i += static_cast<std::size_t>(length);
  }
  return true;
}

// The bytes of `text` with every byte outside printable ASCII, and '%', as
// %HH: what urllib.parse.unquote_to_bytes and every URI decoder undo.
std::string PercentEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '%') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Text from outside the engine (file names, the weights' description) need
// not be UTF-8, which JSON text must be. Such text is written with U+FFFD
// for every byte that is not UTF-8 (the dump's replacement), and beside it
// `KEY + "Bytes"` holds the text percent-encoded, from which its bytes come
// back exactly.
void PutText(nlohmann::ordered_json& object, const std::string& key, const std::string& text) {
  object[key] = text;
  if (!IsUtf8(text)) object[key + "Bytes"] = PercentEncoded(text);
}

}  // namespace

std::string TranscriptionJson(const Transcription& t, const std::string& input) {
  nlohmann::ordered_json out;
  out["schema"] = kJsonSchema;
  out["korimbalVersion"] = ReleaseVersion();
  out["interfaceVersion"] = GetDllVer();
  PutText(out, "input", input);
  out["sampleRate"] = t.sampleRate;
  out["channels"] = t.channels;
  // What shapes the result, as the option table lists it.
  auto& options = out["options"] = nlohmann::ordered_json::object();
  for (const OptionInfo& o : OptionTable()) {
    if (o.inJson == InJson::Never || (o.inJson == InJson::WithModel && t.noteStage.method != "model")) continue;
    const OptionValue value = o.get(t.options);
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
      options[o.id] = *i;
    } else if (const auto* d = std::get_if<double>(&value)) {
      options[o.id] = *d;
    } else {
      options[o.id] = std::get<std::string>(value);
    }
  }
  // Which note stage found the notes, and with which weights.
  out["noteMethod"] = t.noteStage.method;
  out["noteModel"] = nlohmann::ordered_json();
  if (t.noteStage.method == "model") {
    auto& model = out["noteModel"];
    PutText(model, "weights", t.noteStage.weights);
    model["crc32"] = t.noteStage.checksum;
    // The provenance stored with the weights: the object that training
    // writes, or, for weights that carry plain text, that text.
    nlohmann::ordered_json provenance = nlohmann::ordered_json::parse(t.noteStage.description, nullptr, false);
    if (provenance.is_object()) {
      model["description"] = std::move(provenance);
    } else {
      PutText(model, "description", t.noteStage.description);
    }
  }
  out["seconds"] = Round(t.seconds, 4);
  // What is not known is null (nothing to hear, no clear beat or key); a
  // list is empty only where it is known to be.
  const BeatGrid& g = t.grid;
  const nlohmann::ordered_json none;
  const bool beats = g.HasTempo();
  const bool heard = !g.candidates.empty();  // the tempo's levels are reported
  out["tempo"] = beats ? nlohmann::ordered_json(Round(g.tempo, 4)) : none;
  out["tempoConfidence"] = heard ? nlohmann::ordered_json(Round(g.confidence, 4)) : none;
  out["tempoCandidates"] = none;
  if (heard) {
    auto& candidates = out["tempoCandidates"] = nlohmann::ordered_json::array();
    for (const TempoCandidate& c : g.candidates) {
      candidates.push_back({{"bpm", Round(c.bpm, 2)}, {"strength", Round(c.strength, 4)}});
    }
  }
  out["meter"] = beats ? nlohmann::ordered_json{{"beatsPerBar", g.beatsPerBar},
                                                {"beatUnit", g.beatUnit},
                                                {"unitsPerBeat", g.unitsPerBeat}}
                        : none;
  out["downbeat"] = beats ? nlohmann::ordered_json(Round(g.Downbeat(), 4)) : none;
  out["key"] = t.key ? nlohmann::ordered_json(t.key->Label()) : none;
  out["keyName"] = t.key ? nlohmann::ordered_json(t.key->Name()) : none;
  out["beats"] = beats ? Times(g.beats) : none;
  out["downbeats"] = beats ? Times(g.Downbeats()) : none;
  // The onsets' periodicity at every whole bpm of the range asked for.
  out["tempoCurveBpm"] = {{"start", Round(t.tempoCurveStartBpm, 4)}, {"step", 1}};
  auto& curve = out["tempoCurve"] = nlohmann::ordered_json::array();
  for (double c : t.tempoCurve) curve.push_back(Round(c, 6));
  auto& notes = out["notes"] = nlohmann::ordered_json::array();
  for (const Note& n : t.notes) {
    notes.push_back({{"onset", Round(n.onset, 4)},
                     {"offset", Round(n.offset, 4)},
                     {"pitch", n.pitch},
                     {"velocity", n.velocity},
                     {"confidence", n.confidence >= 0 ? nlohmann::ordered_json(Round(n.confidence, 4)) : none},
                     {"cents", Round(n.cents, 1)},
                     {"family", n.family >= 0 ? nlohmann::ordered_json(kFamilyNames[n.family]) : none}});
  }
  out["chords"] = none;
  if (beats) {
    auto& chords = out["chords"] = nlohmann::ordered_json::array();
    for (const ChordSpan& c : t.chords) {
      chords.push_back({{"start", Round(c.start, 4)}, {"end", Round(c.end, 4)}, {"label", c.label}});
    }
  }
  auto& warnings = out["warnings"] = nlohmann::ordered_json::array();
  for (const std::string& w : t.warnings) warnings.push_back(w);
  return out.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace korimbal::transcription
