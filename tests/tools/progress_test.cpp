/*
 * Checks the text of the progress line and the terminal width it is fitted to. ProgressLine gets
 * the width as an argument, so its tests need no terminal; they look for parts of the line and
 * count characters, not bytes. As the width shrinks, the times go first, then part of the label,
 * while the percentage stays down to 4 columns.
 */
#include "progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korimbal::cli {
namespace {

int Characters(const std::string& text) {
  int n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two bytes of é count
  // as one character.
  for (char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

struct WidthCase {
  int columns;
  bool times;  // "elapsed, left" still shown
  bool label;  // the whole label still shown
};

class ProgressLineWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(ProgressLineWidth, NeverReachesTheLastColumn) {
  const WidthCase c = GetParam();
  const std::string line = ProgressLine("analysing", 0.42, 12, 17, c.columns);
  // The last column stays free; at 0 columns the limit is 0 and not -1.
  EXPECT_LE(Characters(line), std::max(c.columns - 1, 0)) << line;
  EXPECT_EQ(line.find("elapsed") != std::string::npos, c.times) << line;
  EXPECT_EQ(line.find("analysing") != std::string::npos, c.label) << line;
  // "42%" takes 3 characters, which with the free last column needs 4 columns.
  if (c.columns >= 4) {
    EXPECT_NE(line.find("42%"), std::string::npos) << line;
  }
}

// "analysing " 10 + "[" 10 marks "]" 12 + "  42%" 5 + "  0:12 elapsed, 0:17 left"
// 25: the times need 52 characters, so 53 columns; the whole label 28.
INSTANTIATE_TEST_SUITE_P(Terminals, ProgressLineWidth,
                         testing::Values(WidthCase{200, true, true}, WidthCase{80, true, true},
                                         WidthCase{53, true, true}, WidthCase{52, false, true},
                                         WidthCase{28, false, true}, WidthCase{27, false, false},
                                         WidthCase{12, false, false}, WidthCase{5, false, false},
                                         WidthCase{1, false, false}, WidthCase{0, false, false}));

TEST(ProgressLine, BarGrowsWithTheTerminalUpToItsMost) {
  const std::string wide = ProgressLine("x", 0.5, 0, 0, 300);
  const std::string narrow = ProgressLine("x", 0.5, 0, 0, 60);
  EXPECT_EQ(wide.find(']') - wide.find('['), 41u) << wide;  // 40 marks
  EXPECT_LT(narrow.find(']') - narrow.find('['), 41u) << narrow;
  // Half of 40 marks is 20 filled and 20 open.
  EXPECT_NE(wide.find("[####################...................."), std::string::npos);
}

TEST(ProgressLine, CutsALongUtf8LabelOnACharacter) {
  std::string label;
  for (int i = 0; i < 30; ++i) label += "\xC3\xA9";  // é
  const std::string line = ProgressLine(label, 1.0, 5, 0, 30);
  EXPECT_LE(Characters(line), 29) << line;
  // Without a cut mark the two sides would be npos and npos - 2, so this also proves that the
  // label was cut.
  EXPECT_EQ(line.find("\xC3\xA9~"), line.find('~') - 2) << line;  // whole é before the cut mark
  EXPECT_NE(line.find("100%"), std::string::npos) << line;
}

TEST(TerminalColumns, FallsBackToColumnsThenEighty) {
  int pipeFds[2];
  // A pipe is not a terminal and has no width to report, which forces the fallbacks.
  ASSERT_EQ(pipe(pipeFds), 0);
  setenv("COLUMNS", "57", 1);
  EXPECT_EQ(TerminalColumns(pipeFds[0]), 57);
  // Text that is not a number counts as if COLUMNS were unset.
  setenv("COLUMNS", "wide", 1);
  EXPECT_EQ(TerminalColumns(pipeFds[0]), 80);
  unsetenv("COLUMNS");
  EXPECT_EQ(TerminalColumns(pipeFds[0]), 80);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
}  // namespace korimbal::cli
