/*
 * Draws the two-line status bar on an emulated text screen and reads back its characters, colours,
 * cursor and window. The fixture fills the drop file record and session that the pages take their
 * data from, and each test then calls ShowStatusPage, PutBarText or SetCursorShape directly. Rows
 * and columns read back from the screen count from 0, while the console and PutBarText count from
 * 1.
 */
#include "kit/console/status_bar.h"

#include <gtest/gtest.h>

#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "tests/support/test_host.h"

namespace {

class StatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeModules();
    DropFileRecord& d = DoorSession.DropFile;
    d.SetTextAt(0, 31, "Pekko");
    d.SetTextAt(31, 47, "Helsinki");
    d.SetTextAt(1205, 46, "Nice guy");
    d.SetSecurityLevel(100);
    d.SetWord(1149, 12);           // uploads
    d.SetInt32(1173, 34'500'000);  // upload bytes
    d.SetWord(1139, 7);            // posted
    d.SetWord(1147, 321);          // calls
    d.SetWord(1151, 3);            // downloads
    // Byte totals appear on the bar in whole millions with the remainder cut off: 1,999,999 shows
    // as 1 and 34,500,000 as 34.
    d.SetInt32(1177, 1'999'999);   // download bytes
    d.SetWord(1141, 9);            // received
    DoorSession.TimeLimit = 42;
    DoorSession.DropFileLoaded = true;
    // The session starts at the clock's present time, so no minutes are used up and the counters
    // page shows the full limit, 42.
    DoorSession.StartTime = {17, 45, 0, 0};  // the fake clock's start
  }
  pc::Console& con() { return pc::TheMachine().console; }
  uint8_t Attr(int row, int col) { return pc::TheMachine().video.Attr(row, col); }
  test::TestHost host;
};

TEST_F(StatusBarTest, PagesShowTheCallersDataWithHighlights) {
  ShowStatusPage(BarPageCaller);
  EXPECT_EQ(host.Row(0), " User [" + std::string("Pekko") + std::string(25, ' ') + "][Helsinki" +
                             std::string(22, ' ') + "]  Vip [ ] ");
  EXPECT_EQ(host.Row(1).substr(0, 79),
            " Comment [Nice guy" + std::string(37, ' ') + "]  Help F5-F8   Chat [ ]");
  EXPECT_EQ(Attr(0, 0), 0x70);  // black on light grey
  EXPECT_EQ(Attr(0, 7), 0x74);  // the name in red between the carets
  // The name takes 30 columns, 7 to 36, padded with blanks; column 37 is the closing bracket, back
  // in the plain bar colour.
  EXPECT_EQ(Attr(0, 37), 0x70);
  EXPECT_EQ(Attr(0, 79), 0x70);  // blanked to the line's end in the bar colours

  ShowStatusPage(BarPageCounters);
  EXPECT_EQ(host.Row(0).substr(0, 63),
            " LvL [100] UL(#/Mb) [   12/   34] Posted  [    7] Calls [  321]");
  EXPECT_EQ(host.Row(1).substr(0, 63),
            " Min [ 42] DL(#/Mb) [    3/    1] Recived [    9] Kill User [ ]");
  EXPECT_EQ(DoorSession.StatusPage, BarPageCounters);
}

TEST_F(StatusBarTest, EveryKitLineFitsIn79Columns) {
  // A short title keeps the about page within its line; a title over 80 characters would run on
  // into the next row.
  DoorSession.DoorTitle = "title";
  for (uint8_t page = BarPageCaller; page <= BarPageAbout; ++page) {
    ShowStatusPage(page);
    EXPECT_EQ(host.Row(0)[79], ' ') << int(page);
    EXPECT_EQ(host.Row(1)[79], ' ') << int(page);
    EXPECT_EQ(host.Row(2), std::string(80, ' ')) << int(page);
  }
  const std::string about =
      " \xc4\xc4[ Using TAMRIX Version 2.67 on Linux hosts - Your Ticket To Ride! ]\xc4\xc4";
  EXPECT_EQ(host.Row(1).substr(0, about.size()), about);
  EXPECT_EQ(Attr(1, 3), 0x74);  // "[" between carets: highlighted
}

TEST_F(StatusBarTest, DrawingKeepsTheDoorsCursorAndColours) {
  con().GotoXY(12, 10);
  con().text_attr = 0x1E;
  ShowStatusPage(BarPageCaller);
  // With the bar on rows 1 and 2 the door's window begins at row 3, yet the cursor must stay on
  // the same screen cell.
  EXPECT_EQ(con().win_top(), 3);
  EXPECT_EQ(pc::TheMachine().video.cursor_row(), 9);  // screen row 10
  EXPECT_EQ(pc::TheMachine().video.cursor_col(), 11);
  EXPECT_EQ(con().text_attr, 0x1E);
  EXPECT_TRUE(pc::TheMachine().video.cursor_visible());

  con().Write("x");  // the door's output lands where it was
  EXPECT_EQ(host.Row(9)[11], 'x');

  ShowStatusPage(BarPageRemove);
  EXPECT_EQ(con().win_top(), 1);
  EXPECT_EQ(host.Row(0), std::string(80, ' '));
  EXPECT_EQ(Attr(0, 0), 0x1E);  // blanks in the door's colours
  EXPECT_EQ(pc::TheMachine().video.cursor_row(), 9);
  // Removing the bar clears the shown flag but keeps the number of the last page.
  EXPECT_EQ(DoorSession.StatusPage, BarPageCaller);
  EXPECT_FALSE(DoorSession.StatusBarShown);

  ShowStatusPage(BarPageRemove);  // no bar: nothing happens
  ShowStatusPage(11);
  EXPECT_EQ(con().win_top(), 1);
}

TEST_F(StatusBarTest, MarksAreDrawnBlinkingAtTheirColumns) {
  DoorSession.DropFile.SetVip(1);
  DoorSession.DropFile.SetByte(1285, 1);  // chat mark
  DoorSession.DropFile.SetKillUser(1);
  ShowStatusPage(BarPageCaller);
  EXPECT_EQ(host.Row(0)[77], 4);
  // 0xFA is the blink bit 0x80, background 7 and foreground 0x0A; the 0xFC marks differ in the
  // foreground, 0x0C.
  EXPECT_EQ(Attr(0, 77), 0xFA);  // blinking light green on light grey
  EXPECT_EQ(host.Row(1)[77], 4);
  EXPECT_EQ(Attr(1, 77), 0xFC);
  ShowStatusPage(BarPageCounters);
  EXPECT_EQ(host.Row(1)[61], 4);
  EXPECT_EQ(Attr(1, 61), 0xFC);
}

TEST_F(StatusBarTest, MonochromeBarText) {
  DoorSession.Monochrome = true;
  // Background 7 gives reverse video, 0x70, and drops the bright bit; the other backgrounds give
  // 0x07, with 0x08 added for a bright foreground. Blink is kept in both: 0x8A becomes 0xF0 on 7
  // and 0x8F on 15.
  struct {
    uint8_t fg, bg, want_attr;
  } cases[] = {{4, 15, 0x07}, {12, 15, 0x0F},  {0x8A, 15, 0x8F}, {0x82, 15, 0x87},
               {5, 7, 0x70},  {0x8A, 7, 0xF0}, {0, 0, 0x07}};
  for (const auto& c : cases) {
    PutBarText(c.fg, c.bg, 5, 2, "M");
    EXPECT_EQ(Attr(1, 4), c.want_attr) << int(c.fg) << "/" << int(c.bg);
  }
  // Column 81 and row 3 lie outside the bar, so neither call may draw.
  PutBarText(7, 0, 81, 1, "X");
  PutBarText(7, 0, 1, 3, "X");
  EXPECT_EQ(host.Row(0)[0], ' ');
  EXPECT_EQ(host.Row(2)[0], ' ');
}

TEST_F(StatusBarTest, LongTitleContinuesOnTheNextLine) {
  // 80 characters fill row 0 and the other five spill into row 1, so the second line has to be
  // drawn after the title.
  DoorSession.DoorTitle = Text(std::string(85, 'T'));
  ShowStatusPage(BarPageAbout);
  EXPECT_EQ(host.Row(0), std::string(80, 'T'));
  EXPECT_EQ(host.Row(1).substr(0, 3), " \xc4\xc4");  // line 2 overwrites the overflow
}

TEST_F(StatusBarTest, CursorShapes) {
  // The order of the rows matters: 'N' and the unknown 'x' hide the cursor with start 0x20 and
  // leave the remembered letter at the 'H' set before them.
  struct {
    char letter;
    uint8_t start, end;
    char remembered;
  } cases[] = {{'b', 0, 7, 'b'},
               {'H', 4, 7, 'H'},
               {'N', 0x20, 0, 'H'},
               {'x', 0x20, 0, 'H'},
               {'u', 6, 7, 'u'}};
  for (const auto& c : cases) {
    SetCursorShape(c.letter);
    EXPECT_EQ(pc::TheMachine().video.cursor_start(), c.start) << c.letter;
    EXPECT_EQ(pc::TheMachine().video.cursor_end(), c.end) << c.letter;
    EXPECT_EQ(CursorShape, c.remembered) << c.letter;
  }
}

}  // namespace
