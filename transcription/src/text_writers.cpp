// The plain-text forms of a transcription that evaluation tools read: notes
// as CSV and as a MIREX note list, chords as a .lab file, beats a line each.
#include <cmath>
#include <cstdio>
#include <string>

#include "korimbal/transcription/writers.h"

namespace korimbal::transcription {
namespace {

// Times to the tenth of a millisecond, as the JSON gives them.
std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", s);
  return text;
}

}  // namespace

std::string NotesCsv(const Transcription& t) {
  std::string out = "onset,offset,pitch,velocity,confidence,cents,family\n";
  for (const Note& n : t.notes) {
    char numbers[64] = "";
    if (n.confidence >= 0) std::snprintf(numbers, sizeof numbers, "%.4f", n.confidence);
    char cents[32];
    std::snprintf(cents, sizeof cents, "%.1f", n.cents);
    out += Seconds(n.onset) + "," + Seconds(n.offset) + "," + std::to_string(n.pitch) + "," +
           std::to_string(n.velocity) + "," + numbers + "," + cents + "," +
           (n.family >= 0 ? kFamilyNames[n.family] : "") + "\n";
  }
  return out;
}

std::string NotesMirex(const Transcription& t) {
  std::string out;
  for (const Note& n : t.notes) {
    char frequency[32];
    std::snprintf(frequency, sizeof frequency, "%.3f",
                  t.options.a4Frequency * std::pow(2.0, (n.pitch - 69) / 12.0));
    out += Seconds(n.onset) + "\t" + Seconds(n.offset) + "\t" + frequency + "\n";
  }
  return out;
}

std::string ChordsLab(const Transcription& t) {
  std::string out;
  for (const ChordSpan& c : t.chords) {
    out += Seconds(c.start) + "\t" + Seconds(c.end) + "\t" + c.label + "\n";
  }
  return out;
}

std::string BeatsText(const Transcription& t) {
  std::string out;
  for (double b : t.beats()) out += Seconds(b) + "\n";
  return out;
}

}  // namespace korimbal::transcription
