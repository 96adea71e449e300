#include "platform/pc/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace {

class ConsoleTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { con().direct_video = GetParam(); }
  pc::Console& con() { return pc::TheMachine().console; }
  pc::TextVideo& video() { return pc::TheMachine().video; }
  test::TestHost host;
};

// Both output paths (video memory and the BIOS services) must give the same screen.
INSTANTIATE_TEST_SUITE_P(OutputPath, ConsoleTest, ::testing::Values(true, false),
                         [](const auto& case_info) { return case_info.param ? "direct" : "bios"; });

TEST_P(ConsoleTest, WrapsAtTheRightEdgeOfTheWindow) {
  con().Window(11, 5, 20, 8);
  con().text_attr = 0x1F;
  con().Write("0123456789AB");
  EXPECT_EQ(host.Row(4).substr(10, 10), "0123456789");
  EXPECT_EQ(host.Row(5).substr(10, 2), "AB");
  EXPECT_EQ(video().Attr(5, 11), 0x1F);
  EXPECT_EQ(con().WhereX(), 3);
  EXPECT_EQ(con().WhereY(), 2);
  EXPECT_EQ(host.Row(4)[9], ' ');  // nothing left of the window
}

TEST_P(ConsoleTest, ScrollsOnlyInsideTheWindow) {
  con().Write("top line");
  con().Window(1, 3, 80, 5);
  con().text_attr = 0x17;
  con().Write("a\r\nb\r\nc\r\nd");
  EXPECT_EQ(host.Row(0).substr(0, 8), "top line");
  EXPECT_EQ(host.Row(2)[0], 'b');
  EXPECT_EQ(host.Row(3)[0], 'c');
  EXPECT_EQ(host.Row(4)[0], 'd');
  EXPECT_EQ(host.Row(5)[0], ' ');
  EXPECT_EQ(video().Attr(4, 40), 0x17);  // the scrolled-in line has the current attribute
}

TEST_P(ConsoleTest, ClearToEndOfLineStopsAtTheWindowEdge) {
  con().Write(std::string(80, 'x'));
  con().Window(1, 1, 40, 25);
  con().GotoXY(10, 1);
  con().text_attr = 0x40;
  con().ClrEol();
  EXPECT_EQ(host.Row(0).substr(0, 9), std::string(9, 'x'));
  EXPECT_EQ(host.Row(0).substr(9, 31), std::string(31, ' '));
  EXPECT_EQ(host.Row(0).substr(40), std::string(40, 'x'));
  EXPECT_EQ(video().Attr(0, 39), 0x40);
  EXPECT_EQ(con().WhereX(), 10);
}

TEST_P(ConsoleTest, CursorMovesOutsideTheWindowAreIgnored) {
  con().Window(5, 5, 10, 10);
  con().GotoXY(3, 2);
  con().GotoXY(7, 1);  // column 7 of a 6-wide window
  con().GotoXY(0, 1);
  EXPECT_EQ(con().WhereX(), 3);
  EXPECT_EQ(con().WhereY(), 2);
  con().Write("\b\b\b\bX");  // backspace stops at the window's left edge
  EXPECT_EQ(host.Row(5)[4], 'X');
}

TEST_P(ConsoleTest, ClearScreenBlanksTheWindowAndHomesTheCursor) {
  con().Write(std::string(160, '#'));
  con().Window(1, 2, 80, 2);
  con().text_attr = 0x2A;
  con().ClrScr();
  EXPECT_EQ(host.Row(0), std::string(80, '#'));
  EXPECT_EQ(host.Row(1), std::string(80, ' '));
  EXPECT_EQ(video().Attr(1, 0), 0x2A);
  EXPECT_EQ(con().WhereX(), 1);
  EXPECT_EQ(con().WhereY(), 1);
}

TEST_P(ConsoleTest, WritingATextEqualsWritingItsCharactersOneByOne) {
  // Runs of glyphs go in at once; the screen and cursor must be as if written singly,
  // also from a cursor outside the window (where the status bar is drawn).
  const std::string text =
      "first\r\nrun crossing the window edge twice over\bX\n\ntail" + std::string(25, '#') + "\rCR";
  auto draw = [&](bool whole) {
    video().SetMode(3);
    con().Reset();
    con().direct_video = GetParam();
    con().Window(11, 3, 30, 6);
    con().text_attr = 0x1E;
    video().SetCursor(0, 4);  // row 1, above the window
    if (whole) {
      con().Write(text);
    } else {
      for (char c : text) con().WriteChar(static_cast<uint8_t>(c));
    }
    std::vector<uint16_t> cells;
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) cells.push_back(video().Cell(r, c));
    cells.push_back(static_cast<uint16_t>(video().cursor_row() << 8 | video().cursor_col()));
    return cells;
  };
  EXPECT_EQ(draw(true), draw(false));
}

TEST(ConsoleBreak, CtrlBreakIsSeenAtTheNextWrite) {
  test::TestHost host;
  static int breaks;
  breaks = 0;
  pc::TheMachine().console.SetBreakHandler([] { ++breaks; });
  pc::TheMachine().keyboard.CtrlBreak();
  EXPECT_EQ(breaks, 0);
  pc::TheMachine().console.Write("x");
  EXPECT_EQ(breaks, 1);
}

}  // namespace
