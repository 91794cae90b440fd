/*
 * Turns a MidiSong into the bytes of a Standard MIDI File and back, and converts between ticks and
 * seconds. Writing gathers loose events for a track, and Track sorts them, replaces absolute ticks
 * by deltas and wraps the result in a chunk. Reading runs a Reader over one byte vector, pairs
 * note-ons with note-offs track by track, and collects the tempos of the tracks in one map. Both
 * conversions of TempoClock search the song's tempo list, so that list must be in ascending order
 * of ticks.
 */
#include "korimbal/transcription/midi_file.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "file_writing.h"
#include "korimbal/transcription/errors.h"

namespace korimbal::transcription {
namespace {

// Writes the lowest `bytes` bytes of the value, the most significant first, and drops higher bits:
// 480 in two bytes is 0x01 0xE0.
void PutBE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Seven bits go into a byte, and every byte but the last has its top bit set: 200 is written as
// 0x81 0x48. Five bytes hold any 32-bit value.
void PutVarLen(std::vector<std::uint8_t>& out, std::uint32_t value) {
  std::uint8_t bytes[5];
  int n = 0;
  // The body runs once even for 0, which must still take one byte.
  do {
    bytes[n++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n-- > 0) out.push_back(static_cast<std::uint8_t>(bytes[n] | (n > 0 ? 0x80 : 0)));
}

struct TrackEvent {
  std::int64_t tick;
  // Where a pitch is struck again at the tick it ends, the old note's off has to precede the new
  // on, or a player could silence the new note.
  int order;  // at equal ticks: meta first, then note-offs, then note-ons
  // The message with its status byte but without a delta time, which Track puts in front.
  std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> Track(std::vector<TrackEvent> events) {
  // A stable sort keeps events of equal tick and order as they were added, so a track's name stays
  // ahead of the signatures at tick 0.
  std::stable_sort(events.begin(), events.end(), [](const TrackEvent& a, const TrackEvent& b) {
    return std::tie(a.tick, a.order) < std::tie(b.tick, b.order);
  });
  std::vector<std::uint8_t> body;
  std::int64_t now = 0;
  for (const TrackEvent& e : events) {
    // The sort keeps the differences from falling below 0; the first tick must not be negative
    // either, as `now` starts at 0.
    PutVarLen(body, static_cast<std::uint32_t>(e.tick - now));
    body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    now = e.tick;
  }
  PutVarLen(body, 0);
  body.insert(body.end(), {0xFF, 0x2F, 0x00});  // end of track
  std::vector<std::uint8_t> chunk = {'M', 'T', 'r', 'k'};
  // The length counts the body with its end-of-track event but not the chunk's own eight header
  // bytes, so the body has to be complete first.
  PutBE(chunk, static_cast<std::uint32_t>(body.size()), 4);
  chunk.insert(chunk.end(), body.begin(), body.end());
  return chunk;
}

// A cursor over the file's bytes that reports truncation as an InputError.
class Reader {
 public:
  Reader(const std::vector<std::uint8_t>& data, std::string path)
      : data_(data), path_(std::move(path)) {}
  // Seek does not check its target, and a header length beyond the file puts the cursor past the
  // end; hence the test for at or beyond.
  bool done() const { return at_ >= data_.size(); }
  std::size_t at() const { return at_; }
  void Seek(std::size_t at) { at_ = at; }
  std::uint8_t Byte() {
    if (at_ >= data_.size()) Fail("ends in the middle of a chunk");
    return data_[at_++];
  }
  std::uint32_t BE(int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | Byte();
    return value;
  }
  // Takes at most four bytes, so the largest result is 0x0FFFFFFF. The bytes 0x81 0x48 give 1 *
  // 128 + 72 = 200.
  std::uint32_t VarLen() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t b = Byte();
      value = (value << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return value;
    }
    Fail("has a malformed variable-length number");
  }
  void Skip(std::uint32_t bytes) {
    // Comparing with what is left, instead of adding to the cursor, cannot overflow on a huge
    // length, but needs a cursor that is not past the end.
    if (bytes > data_.size() - at_) Fail("ends in the middle of an event");
    at_ += bytes;
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw InputError(path_ + ": not a valid MIDI file: it " + what);
  }

 private:
  // A reference, so the reader sees the bytes that ReadRest appends after it was made. The
  // position is an index and stays valid when the vector reallocates.
  const std::vector<std::uint8_t>& data_;
  std::string path_;
  std::size_t at_ = 0;
};

// Appends the rest of the file to `data`, refusing files beyond
// kMaxMidiBytes without reading further.
void ReadRest(std::ifstream& in, std::vector<std::uint8_t>& data, const std::string& path) {
  constexpr std::size_t kBlock = 1 << 16;
  while (in) {
    const std::size_t at = data.size();
    data.resize(at + kBlock);
    in.read(reinterpret_cast<char*>(data.data() + at), kBlock);
    // Cuts the block back to the bytes that arrived. A short read also sets the stream's fail
    // state, which ends the loop.
    data.resize(at + static_cast<std::size_t>(in.gcount()));
    // Tested after each block, so the data never grows more than one block past the limit. The
    // header bytes already in `data` count too.
    if (data.size() > kMaxMidiBytes) {
      throw InputError(path + ": larger than " + std::to_string(kMaxMidiBytes >> 20) +
                       " MiB, more than a MIDI file that can be read");
    }
  }
  if (in.bad()) throw InputError(path + ": read error");
}

bool ByStartAndPitch(const MidiNote& a, const MidiNote& b) {
  return std::tie(a.startTick, a.pitch) < std::tie(b.startTick, b.pitch);
}

}  // namespace

std::vector<MidiNote> MidiSong::Notes() const {
  std::vector<MidiNote> notes;
  for (const MidiTrack& t : tracks) notes.insert(notes.end(), t.notes.begin(), t.notes.end());
  // Notes with the same start and pitch stay in the order of their tracks.
  std::stable_sort(notes.begin(), notes.end(), ByStartAndPitch);
  return notes;
}

// Stores the second at which each tempo change takes effect, adding up the stretches between
// changes at the tempo that held before. Until the first change that is MIDI's default of 500000
// microseconds per quarter: with 480 ticks per quarter, a change at tick 960 lies at 960 * 0.5 /
// 480 = 1 second.
TempoClock::TempoClock(const MidiSong& song) : song_(song) {
  secondsAt_.reserve(song.tempos.size());
  double seconds = 0;
  std::int64_t from = 0;
  std::int64_t usPerQuarter = 500000;
  for (const MidiTempo& t : song.tempos) {
    seconds += static_cast<double>(t.tick - from) * static_cast<double>(usPerQuarter) * 1e-6 /
               song.ticksPerQuarter;
    secondsAt_.push_back(seconds);
    from = t.tick;
    usPerQuarter = t.microsecondsPerQuarter;
  }
}

// Finds the last change before the given time and goes on from there at its tempo. If the change
// at tick 960 (1 second) sets 250000 microseconds, 1.5 seconds is 960 + 0.5 * 480 / 0.25 = tick
// 1920.
double TempoClock::Ticks(double seconds) const {
  // The tempo changes that lie before `seconds` apply.
  const auto k = static_cast<std::size_t>(
      std::lower_bound(secondsAt_.begin(), secondsAt_.end(), seconds) - secondsAt_.begin());
  // Before the first change, counting starts from tick 0 at second 0 with the default tempo, as in
  // the constructor.
  const double at = k > 0 ? secondsAt_[k - 1] : 0.0;
  const std::int64_t from = k > 0 ? song_.tempos[k - 1].tick : 0;
  const std::int64_t usPerQuarter = k > 0 ? song_.tempos[k - 1].microsecondsPerQuarter : 500000;
  return static_cast<double>(from) +
         (seconds - at) * song_.ticksPerQuarter / (static_cast<double>(usPerQuarter) * 1e-6);
}

// Builds a new clock, and so adds up the tempo list, on each call; to convert many times, keep one
// TempoClock.
double MidiSong::Ticks(double seconds) const { return TempoClock(*this).Ticks(seconds); }

// The inverse of Ticks: in the same example tick 1920 is 1 + 960 * 0.25 / 480 = 1.5 seconds. A
// tick exactly on a change is reached at the earlier tempo, which gives the same second.
double TempoClock::Seconds(std::int64_t tick) const {
  // The tempo changes before `tick` apply.
  const auto k = static_cast<std::size_t>(
      std::lower_bound(song_.tempos.begin(), song_.tempos.end(), tick,
                       [](const MidiTempo& t, std::int64_t value) { return t.tick < value; }) -
      song_.tempos.begin());
  const double seconds = k > 0 ? secondsAt_[k - 1] : 0.0;
  const std::int64_t from = k > 0 ? song_.tempos[k - 1].tick : 0;
  const std::int64_t usPerQuarter = k > 0 ? song_.tempos[k - 1].microsecondsPerQuarter : 500000;
  return seconds + static_cast<double>(tick - from) * static_cast<double>(usPerQuarter) * 1e-6 /
                       song_.ticksPerQuarter;
}

double MidiSong::Seconds(std::int64_t tick) const { return TempoClock(*this).Seconds(tick); }

namespace {

std::vector<std::uint8_t> MetaText(std::uint8_t type, const std::string& text) {
  std::vector<std::uint8_t> bytes = {0xFF, type};
  PutVarLen(bytes, static_cast<std::uint32_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

// The file stores the denominator as a power of two. One that is not a power is rounded up (6
// gives 3, as 8 does), and the result stops at 6, a 64th.
std::uint8_t TimeSignatureExponent(int denominator) {
  std::uint8_t exponent = 0;
  while (exponent < 6 && (1 << exponent) < denominator) ++exponent;
  return exponent;
}

}  // namespace

void WriteMidiFile(const std::string& path, const MidiSong& song) {
  // What every track repeats at its start: the time signatures and the key.
  std::vector<TrackEvent> signatures;
  std::vector<MidiTimeSignature> times = song.timeSignatures;
  // A song without time signatures gets one at tick 0, its beatsPerBar over 4.
  if (times.empty()) times.push_back({0, song.beatsPerBar, 4});
  for (const MidiTimeSignature& t : times) {
    // 24 MIDI clocks per quarter note, whatever the beat; 8 32nds per quarter.
    const std::uint8_t exponent = TimeSignatureExponent(t.denominator);
    // A whole note has 96 clocks, so a denominator of 4 gives 96 >> 2 = 24 and one of 8 gives 12.
    const auto clocks = static_cast<std::uint8_t>(std::clamp(96 >> exponent, 1, 255));
    signatures.push_back({t.tick, 0, {0xFF, 0x58, 0x04, static_cast<std::uint8_t>(std::clamp(t.numerator, 1, 255)),
                                      exponent, clocks, 8}});
  }
  if (song.key) {
    // Flats are negative and are stored as a two's complement byte: -3 becomes 0xFD.
    signatures.push_back({0, 0, {0xFF, 0x59, 0x02, static_cast<std::uint8_t>(std::clamp(song.key->sharps, -7, 7)),
                                 static_cast<std::uint8_t>(song.key->minor ? 1 : 0)}});
  }
  const auto named = [&](const std::string& name) {
    std::vector<TrackEvent> events;
    if (!name.empty()) events.push_back({0, 0, MetaText(0x03, name)});
    events.insert(events.end(), signatures.begin(), signatures.end());
    return events;
  };

  std::vector<TrackEvent> tempo = named(song.name);
  for (const MidiTempo& t : song.tempos) {
    // The event has three bytes for the tempo, hence the limit of 0xFFFFFF; 500000 is written as
    // 07 A1 20.
    const auto us = static_cast<std::uint32_t>(std::clamp<std::int64_t>(t.microsecondsPerQuarter, 1, 0xFFFFFF));
    tempo.push_back({t.tick, 0, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16),
                                 static_cast<std::uint8_t>(us >> 8), static_cast<std::uint8_t>(us)}});
  }
  for (const MidiMarker& m : song.markers) tempo.push_back({m.tick, 1, MetaText(0x06, m.text)});

  std::vector<std::vector<std::uint8_t>> chunks = {Track(std::move(tempo))};
  for (const MidiTrack& track : song.tracks) {
    std::vector<TrackEvent> events = named(track.name);
    // A negative program means that the track names no instrument. Otherwise each channel its
    // notes use gets one program change, sorted before the notes at tick 0.
    if (track.program >= 0) {
      std::set<int> channels;
      for (const MidiNote& n : track.notes) channels.insert(n.channel & 15);
      for (int channel : channels) {
        events.push_back({0, 0, {static_cast<std::uint8_t>(0xC0 | channel),
                                 static_cast<std::uint8_t>(std::clamp(track.program, 0, 127))}});
      }
    }
    for (const MidiNote& n : track.notes) {
      const auto channel = static_cast<std::uint8_t>(n.channel & 15);
      const auto pitch = static_cast<std::uint8_t>(std::clamp(n.pitch, 0, 127));
      // At least 1, because a note-on with velocity 0 means a note-off, and ReadMidiFile takes it
      // as one.
      const auto velocity = static_cast<std::uint8_t>(std::clamp(n.velocity, 1, 127));
      events.push_back({n.startTick, 2, {static_cast<std::uint8_t>(0x90 | channel), pitch, velocity}});
      events.push_back({std::max(n.endTick, n.startTick), 1,
                        {static_cast<std::uint8_t>(0x80 | channel), pitch, 0}});
    }
    chunks.push_back(Track(std::move(events)));
  }

  std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
  PutBE(file, static_cast<std::uint32_t>(chunks.size()), 2);
  // Must lie within 1 .. 0x7FFF: ReadMidiFile refuses 0 and a set top bit, which marks a division
  // that is not in ticks per quarter.
  PutBE(file, static_cast<std::uint32_t>(song.ticksPerQuarter), 2);
  for (const std::vector<std::uint8_t>& chunk : chunks) file.insert(file.end(), chunk.begin(), chunk.end());

  WriteFileBytes(path, file.data(), file.size());
}

MidiSong ReadMidiFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(path + ": cannot open the file");
  // The header first, so that whatever is not a MIDI file (/dev/zero, a
  // recording) is refused before more of it is read.
  constexpr std::size_t kHeaderBytes = 14;
  std::vector<std::uint8_t> data(kHeaderBytes);
  in.read(reinterpret_cast<char*>(data.data()), kHeaderBytes);
  data.resize(static_cast<std::size_t>(in.gcount()));
  Reader r(data, path);
  // The size is tested first, so that a file too short for a header gets this message and not the
  // one about a truncated chunk.
  if (data.size() < kHeaderBytes || r.BE(4) != 0x4D546864u) r.Fail("has no MThd header");
  const std::uint32_t headerLength = r.BE(4);
  const std::uint32_t format = r.BE(2);
  const std::uint32_t tracks = r.BE(2);
  const std::uint32_t division = r.BE(2);
  if (headerLength < 6 || format > 1) r.Fail("is not of format 0 or 1");
  if ((division & 0x8000) != 0 || division == 0) r.Fail("does not count ticks per quarter note");
  ReadRest(in, data, path);
  // The header's data starts after eight bytes of id and length; a header longer than six bytes is
  // skipped to its end.
  r.Seek(8 + std::size_t{headerLength});

  MidiSong song;
  song.ticksPerQuarter = static_cast<int>(division);
  // Shared by the tracks, since a tempo holds for the whole song; the map's order gives TempoClock
  // its ascending ticks.
  std::map<std::int64_t, std::int64_t> tempoAt;  // the last tempo at a tick wins
  for (std::uint32_t t = 0; t < tracks && !r.done(); ++t) {
    const std::uint32_t id = r.BE(4);
    const std::uint32_t length = r.BE(4);
    if (id != 0x4D54726Bu) {  // not MTrk: skip the chunk
      r.Skip(length);
      continue;
    }
    if (length > data.size() - r.at()) r.Fail("has a track longer than the file");
    const std::size_t end = r.at() + length;
    std::int64_t tick = 0;
    std::uint8_t status = 0;
    MidiTrack track;
    // Sounding notes per (channel, pitch): their start ticks, oldest first.
    std::map<int, std::deque<std::pair<std::int64_t, int>>> open;
    while (r.at() < end) {
      tick += r.VarLen();
      std::uint8_t b = r.Byte();
      if (b == 0xFF) {
        const std::uint8_t type = r.Byte();
        const std::uint32_t len = r.VarLen();
        if (type == 0x51 && len == 3) {
          tempoAt[tick] = r.BE(3);
        } else if (type == 0x03 && track.name.empty()) {
          for (std::uint32_t i = 0; i < len; ++i) track.name += static_cast<char>(r.Byte());
        } else if (type == 0x58 && len == 4) {
          song.beatsPerBar = std::max<int>(1, r.Byte());
          r.Skip(3);
        } else {
          r.Skip(len);
        }
        // Leaves the loop only after the event's data has been skipped; the Seek below passes
        // whatever still follows in the chunk.
        if (type == 0x2F) break;
        continue;
      }
      if (b == 0xF0 || b == 0xF7) {
        r.Skip(r.VarLen());
        continue;
      }
      std::uint8_t first;
      // A byte below 0x80 is already data, and the last status applies again (running status).
      // After 90 3C 40, the bytes 00 3C 00 are a delta of 0 and a note-on of velocity 0, which
      // ends the note.
      if (b & 0x80) {
        status = b;
        first = r.Byte();
      } else {
        if (status == 0) r.Fail("uses running status before any status byte");
        first = b;
      }
      const int kind = status & 0xF0;
      const int channel = status & 0x0F;
      if (kind == 0xC0 || kind == 0xD0) continue;  // one data byte
      const std::uint8_t second = r.Byte();
      // Other messages are dropped only after their second byte is read, or the next delta time
      // would be read from the wrong place.
      if (kind != 0x80 && kind != 0x90) continue;
      // Channel and pitch in one number: channel 2, pitch 60 gives 316, and 316 / 128 and 316 %
      // 128 give them back.
      const int key = channel * 128 + (first & 0x7F);
      if (kind == 0x90 && second > 0) {
        open[key].push_back({tick, second});
      } else if (!open[key].empty()) {
        // A note-off ends the oldest sounding note of its key. The pair is copied before it is
        // popped, and a note-off with nothing sounding is ignored.
        const auto [start, velocity] = open[key].front();
        open[key].pop_front();
        track.notes.push_back({start, tick, first & 0x7F, velocity, channel});
      }
    }
    // Notes never switched off end with their track.
    for (auto& [key, starts] : open) {
      for (const auto& [start, velocity] : starts) {
        track.notes.push_back({start, tick, key % 128, velocity, key / 128});
      }
    }
    // Tracks without notes, such as one that holds just tempos, are left out, so positions in
    // song.tracks can differ from those in the file.
    if (!track.notes.empty()) {
      std::sort(track.notes.begin(), track.notes.end(), ByStartAndPitch);
      song.tracks.push_back(std::move(track));
    }
    r.Seek(end);
  }
  for (const auto& [tick, us] : tempoAt) song.tempos.push_back({tick, us});
  return song;
}

}  // namespace korimbal::transcription
