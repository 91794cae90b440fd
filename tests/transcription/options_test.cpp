/*
 * Pins when option errors are raised and their exact words: ValidateOptions checks a whole record,
 * SetOptionFromText reads one option from text, FindOption looks names up and HumanNumber writes
 * the figures. Tables of cases run through one loop, with a default record made afresh for each
 * case so that none leans on the one before. Refusals are compared as entire texts, so a changed
 * range, default or wording in the options has to be changed here as well.
 */
#include "korimbal/transcription/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

namespace korimbal::transcription {
namespace {

using NoteMethod = TranscriptionOptions::NoteMethod;

// A refusal in both spellings; empty strings for a record that passes.
struct Refusal {
  const char* what;
  // Applied to a record of defaults, so a case states only what it breaks.
  std::function<void(TranscriptionOptions&)> change;
  std::string flags;
  std::string python;
};

TEST(OptionTable, RefusalsNameTheOptionsAsTheCallerSpellsThemWithPlainNumbers) {
  // Some refusals depend on more than one field. The hint 300 is held against the record's own 40
  // .. 250, and 40 semitones from note 100 would end at 139, past 127; that case picks Spectral
  // because the model accepts only its default note range. NaN compares false with everything, so
  // a check written as "below the minimum or above the maximum" would let it through.
  const Refusal cases[] = {
      {"defaults", [](TranscriptionOptions&) {}, "", ""},
      {"an empty tempo range",
       [](TranscriptionOptions& o) { o.minBpm = 200, o.maxBpm = 100; },
       "--max-bpm: 100 is not above --min-bpm 200", "max_bpm: 100 is not above min_bpm 200"},
      {"a fraction outside", [](TranscriptionOptions& o) { o.a4Frequency = 1000.5; },
       "--a4: 1000.5 is outside [200, 1000]", "a4: 1000.5 is outside [200, 1000]"},
      {"NaN", [](TranscriptionOptions& o) { o.minBpm = std::nan(""); },
       "--min-bpm: nan is outside [20, 300]", "min_bpm: nan is outside [20, 300]"},
      {"an open end", [](TranscriptionOptions& o) { o.onsetThreshold = 1; },
       "--onset-threshold: 1 is outside (0, 1)", "onset_threshold: 1 is outside (0, 1)"},
      // The model's thresholds do not bind the spectral chain.
      {"the model's option under the chain",
       [](TranscriptionOptions& o) { o.noteMethod = NoteMethod::Spectral, o.onsetThreshold = 1; }, "", ""},
      {"a hint outside the range", [](TranscriptionOptions& o) { o.bpmHint = 300; },
       "--bpm-hint: 300 is outside --min-bpm .. --max-bpm (40 .. 250)",
       "bpm_hint: 300 is outside min_bpm .. max_bpm (40 .. 250)"},
      {"past note 127",
       [](TranscriptionOptions& o) { o.noteMethod = NoteMethod::Spectral, o.lowestNote = 100, o.noteCount = 40; },
       "--notes: 40 semitones from note 100 pass note 127", "notes: 40 semitones from note 100 pass note 127"},
      {"the model on another analysis", [](TranscriptionOptions& o) { o.binsPerSemitone = 4; },
       "--note-method model reads the default analysis (--lowest-note 24, --notes 84, --bins 3, --fps 100); "
       "for other settings use --note-method spectral",
       "note_method model reads the default analysis (lowest_note 24, notes 84, bins 3, fps 100); "
       "for other settings use note_method spectral"},
      // Threads left at 0 are chosen at run time; given, they are held to the range.
      {"too many threads", [](TranscriptionOptions& o) { o.threads = 2000; },
       "--threads: 2000 is outside [1, 1024]", "threads: 2000 is outside [1, 1024]"},
  };
  for (const Refusal& c : cases) {
    TranscriptionOptions options;
    c.change(options);
    try {
      ValidateOptions(options);
      // Reached only when nothing was thrown, so a case that expects a refusal fails here, and an
      // unexpected refusal fails in the handler.
      EXPECT_EQ(c.flags, "") << c.what;
    } catch (const OptionError& e) {
      // The plain what() carries the flag spelling; the Python one has to be asked for through
      // Text.
      EXPECT_EQ(e.what(), c.flags) << c.what;
      EXPECT_EQ(e.Text(Spelling::Flag), c.flags) << c.what;
      EXPECT_EQ(e.Text(Spelling::Python), c.python) << c.what;
    }
  }
}

TEST(OptionTable, TextsAreReadByTheOptionsKind) {
  struct Case {
    const char* flag;
    const char* text;
    const char* error;  // empty: taken
  };
  // 4294967297 is 2^32 + 1: narrowed to 32 bits before the range check it would become 1 and pass
  // as a thread count. The twenty-digit number does not fit 64 bits, yet the refusal must repeat
  // its digits and call it out of range, not malformed.
  const Case cases[] = {
      {"--fps", "50", ""},
      {"--fps", "+50", ""},
      {"--fps", "x", "--fps: 'x' is not a whole number"},
      {"--threads", "0", "--threads: 0 is outside [1, 1024]"},
      {"--fps", "50.5", "--fps: '50.5' is not a whole number"},
      {"--fps", "99999999999999999999", "--fps: 99999999999999999999 is outside [20, 400]"},
      {"--threads", "4294967297", "--threads: 4294967297 is outside [1, 1024]"},
      {"--a4", "442.5", ""},
      {"--a4", "", "--a4: '' is not a number"},
      {"--a4", "440Hz", "--a4: '440Hz' is not a number"},
      {"--a4", "inf", "--a4: inf is not a finite number"},
      {"--note-method", "spectral", ""},
      {"--note-method", "neural", "--note-method: 'neural' is not one of model, spectral"},
      {"--note-model", "", "--note-model: give a file"},
  };
  for (const Case& c : cases) {
    const OptionInfo* option = FindOption(c.flag, Spelling::Flag);
    // Asserted, not expected, because the pointer is dereferenced below.
    ASSERT_NE(option, nullptr) << c.flag;
    TranscriptionOptions options;
    try {
      SetOptionFromText(options, *option, c.text);
      EXPECT_STREQ(c.error, "") << c.flag << " " << c.text;
      // The value set must read back as the text given, less a leading plus: "+50" comes back as
      // "50", "442.5" as itself.
      EXPECT_EQ(option->Text(option->get(options)), std::string(c.text[0] == '+' ? c.text + 1 : c.text));
    } catch (const OptionError& e) {
      EXPECT_EQ(e.what(), std::string(c.error)) << c.flag << " " << c.text;
    }
  }
}

TEST(OptionTable, NamesAreMadeFromTheIdentifierAndFindTheirOption) {
  std::set<std::string> flags, keywords;
  for (const OptionInfo& o : OptionTable()) {
    // insert reports false for a name already in the set, which catches two options sharing a
    // spelling.
    EXPECT_TRUE(flags.insert(o.Name(Spelling::Flag)).second) << o.id;
    EXPECT_TRUE(keywords.insert(o.Name(Spelling::Python)).second) << o.id;
    // Compared by address: a lookup must lead to the table's own entry, so OptionTable has to hand
    // out the same lasting objects at every call, not a fresh copy.
    EXPECT_EQ(FindOption(o.Name(Spelling::Flag), Spelling::Flag), &o);
    EXPECT_EQ(FindOption(o.Name(Spelling::Python), Spelling::Python), &o);
    // Every default passes its own range; one chosen at run time cannot be given.
    TranscriptionOptions options;
    if (o.automatic.empty()) {
      EXPECT_NO_THROW(SetOption(options, o, o.Default())) << o.id;
    } else {
      // For instance threads, whose default 0 lies outside its range of 1 to 1024.
      EXPECT_THROW(SetOption(options, o, o.Default()), OptionError) << o.id;
    }
  }
  const OptionInfo* lowest = FindOption("lowest_note", Spelling::Python);
  ASSERT_NE(lowest, nullptr);
  EXPECT_EQ(lowest->Name(Spelling::Flag), "--lowest-note");
  // Hyphens belong to the flag spelling, so a mixture of the two finds nothing.
  EXPECT_EQ(FindOption("lowest-note", Spelling::Python), nullptr);
  EXPECT_NO_THROW(ValidateOptions(TranscriptionOptions{}));
}

// The shortest usual form is wanted: 200 without a decimal point, 0.3 without the trailing digits
// of its nearest double, and an exponent only where the number is very small.
TEST(OptionTable, NumbersAreWrittenAsAPersonWritesThem) {
  EXPECT_EQ(HumanNumber(300.5), "300.5");
  EXPECT_EQ(HumanNumber(200), "200");
  EXPECT_EQ(HumanNumber(0.3), "0.3");
  EXPECT_EQ(HumanNumber(-40), "-40");
  EXPECT_EQ(HumanNumber(100000), "100000");  // whole numbers as they are written
  EXPECT_EQ(HumanNumber(1e-7), "1e-07");
}

}  // namespace
}  // namespace korimbal::transcription
