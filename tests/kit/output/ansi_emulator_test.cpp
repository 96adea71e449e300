/*
 * Pushes bytes through the ANSI emulator and reads characters, attributes and cursor back from the
 * simulated PC screen. Each TEST_P runs once with direct video writes and once through the BIOS
 * path, with the same expectations. A Push may leave a sequence half finished for the next one to
 * complete. Cursor positions count from 1 within the window, while video rows and columns count
 * from 0 on the whole screen.
 */
#include "kit/output/ansi_emulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace {

pc::TextVideo& Video() {
  return pc::TheMachine().video;
}
pc::Console& Con() {
  return pc::TheMachine().console;
}

// A screen fixture: a fresh machine and emulator, drawn through the video memory
// path or the BIOS path (both must give the same screen).
class Emulator : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    InitAnsiEmulator();
    Con().direct_video = GetParam();
  }
  static void Push(const std::string& bytes) { EmulateText(Text(bytes)); }
  test::TestHost host;
};

INSTANTIATE_TEST_SUITE_P(OutputPath, Emulator, ::testing::Values(true, false),
                         [](const auto& case_info) { return case_info.param ? "direct" : "bios"; });

// Bytes pushed through the emulator, then one screen row, one cell's attribute and
// the cursor (window-relative) as the sysop would see them.
struct ScreenCase {
  const char* name;
  std::string push;
  int row;           // zero-based screen row to read
  std::string text;  // what that row starts with
  int col = -1;      // cell whose attribute is checked, -1 for none
  int attr = 0;
  int x = 0, y = 0;  // expected cursor, 0 for no check
};

// An attribute byte is blink 0x80, background times 16, bright 8 and foreground. ANSI red 1 is PC
// colour 4, so 1;31 gives 4 + 8 = 0x0C, and 5;1;34 gives 0x80 + 8 + 1 = 0x89. Reverse swaps the
// halves: green 0x02 shows as 0x20.
TEST_P(Emulator, SequencesOnTheScreen) {
  const std::string fill = "ABCDEFGHIJ";
  // Moves up and left stop at the edge, but moves down and right that would pass it are ignored.
  // Numbers wrap to 16 signed bits: 40000 - 65536 = -25536, so C goes left to column 1. Of 0000002
  // only 00000 is kept, and 0 moves by one, from 5 to 6. A bare K or J clears the whole line or
  // window, unlike its 0 form.
  const ScreenCase cases[] = {
      {"bright red", "\x1b[1;31mX", 0, "X", 0, 0x0C, 2, 1},
      {"reset to grey", "\x1b[1;31mX\x1b[0mY", 0, "XY", 1, 0x07},
      {"empty m is bold", "\x1b[mX", 0, "X", 0, 0x0F},
      {"blink bright blue", "\x1b[5;1;34mX", 0, "X", 0, 0x89},
      {"background", "\x1b[44;33mX", 0, "X", 0, 0x16},
      {"reverse takes green to the back", "\x1b[7m\x1b[32mX", 0, "X", 0, 0x20},
      {"reverse off swaps back", "\x1b[7m\x1b[32m\x1b[27mX", 0, "X", 0, 0x02},
      {"8 is black on black", "\x1b[8mX", 0, "X", 0, 0x00},
      {"unknown attribute ignored", "\x1b[33;99mX", 0, "X", 0, 0x06},
      {"K blanks the whole line", fill + "\x1b[1;5H\x1b[K", 0, "          ", 9, 0x07, 5, 1},
      {"0K clears to the end", fill + "\x1b[1;5H\x1b[0K", 0, "ABCD      ", -1, 0, 5, 1},
      {"1K clears to the cursor", fill + "\x1b[1;5H\x1b[1K", 0, "     FGHIJ", -1, 0, 5, 1},
      {"J clears the window", fill + "\r\n" + fill + "\x1b[J", 1, "          ", -1, 0, 1, 1},
      {"0J from the cursor on", fill + "\r\n" + fill + "\x1b[1;3H\x1b[0J", 0, "AB        ", -1, 0,
       3, 1},
      {"0J takes the lines below", fill + "\r\n" + fill + "\x1b[1;3H\x1b[0J", 1, "          "},
      {"1J up to the cursor", fill + "\r\n" + fill + "\x1b[2;3H\x1b[1J", 1, "   DEFGHIJ", -1, 0, 3,
       2},
      {"1J takes the lines above", fill + "\r\n" + fill + "\x1b[2;3H\x1b[1J", 0, "          "},
      {"FF clears the window", fill + "\f", 0, "          ", -1, 0, 1, 1},
      {"position row;column", "\x1b[2;5HX", 1, "    X", -1, 0, 6, 2},
      {"f positions too", "\x1b[3;2fX", 2, " X", -1, 0, 3, 3},
      {"H alone is home", "\x1b[5;5H\x1b[H", 0, "", -1, 0, 1, 1},
      {"0;0 is home", "\x1b[5;5H\x1b[0;0H", 0, "", -1, 0, 1, 1},
      {"up stops at the top", "\x1b[2;1H\x1b[3A", 0, "", -1, 0, 1, 1},
      {"down past the bottom is ignored", "\x1b[2;4H\x1b[99B", 0, "", -1, 0, 4, 2},
      {"right past the edge is ignored", "\x1b[1;70H\x1b[20C", 0, "", -1, 0, 70, 1},
      {"0 moves by one", "\x1b[1;5H\x1b[0D", 0, "", -1, 0, 4, 1},
      {"left stops at column 1", "\x1b[1;5H\x1b[9D", 0, "", -1, 0, 1, 1},
      {"number wraps to negative", "\x1b[1;5H\x1b[40000C", 0, "", -1, 0, 1, 1},
      {"digits past five dropped", "\x1b[1;5H\x1b[0000002C", 0, "", -1, 0, 6, 1},
      {"save and restore", "\x1b[3;7H\x1b[s\x1b[10;1H\x1b[u", 0, "", -1, 0, 7, 3},
      {"mode change locked", fill + "\x1b[?7h\x1b[=3hX", 0, "ABCDEFGHIJX"},
      {"double semicolon abandons", "\x1b[1;;2H", 0, "[1;;2H", -1, 0, 7, 1},
      {"sixth parameter abandons", "\x1b[1;2;3;4;5;6m", 0, "[1;2;3;4;56m", 0, 0x07},
      {"ESC and a letter",
       "\x1b"
       "x",
       0, "x", -1, 0, 2, 1},
      {"unknown final shown", "\x1b[1Q", 0, "[1Q"},
      {"private markers ignored", "\x1b[?1;3H", 0, "", -1, 0, 3, 1},
      {"ESC inside a sequence", "\x1b[1\x1b[31m", 0, "[1\x1b[31m"},
      {"glyphs as they are", "\x01\xdb\x09", 0, "\x01\xdb\x09"},
      {"CR LF BS", "ab\r\ncd\bX", 1, "cX", -1, 0, 3, 2},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Modes such as bold and reverse last from one sequence to the next, so the emulator starts
    // afresh for each case. direct_video is set after Reset so that the path under test holds
    // whatever Reset leaves there.
    Video().SetMode(3);
    Con().Reset();
    Con().direct_video = GetParam();
    InitAnsiEmulator();
    Push(c.push);
    // Only as many characters as text holds are compared, so an empty text checks nothing on the
    // screen.
    EXPECT_EQ(host.Row(c.row).substr(0, c.text.size()), c.text);
    if (c.col >= 0) {
      EXPECT_EQ(Video().Attr(c.row, c.col), c.attr);
    }
    if (c.x) {
      EXPECT_EQ(Con().WhereX(), c.x);
    }
    if (c.y) {
      EXPECT_EQ(Con().WhereY(), c.y);
    }
  }
}

TEST_P(Emulator, SequenceSplitOverWritesActsAsOne) {
  // Each entry must be a prefix of the whole sequence, because the second Push sends what follows
  // its first a.size() bytes.
  for (std::string a : {"\x1b", "\x1b[", "\x1b[1", "\x1b[1;"}) {
    InitAnsiEmulator();
    Con().GotoXY(1, 1);
    Push(a);
    Push(std::string("\x1b[1;33mX").substr(a.size()));
    EXPECT_EQ(Video().Char(0, 0), 'X') << a;
    EXPECT_EQ(Video().Attr(0, 0), 0x0E) << a;
  }
}

// Bold still counts when 34 comes alone: 8 + 1 = 0x09. For B, blink adds 0x80 and the green
// background 0x20, which makes 0xA9.
TEST_P(Emulator, AttributeModesLastAcrossSequences) {
  Push("\x1b[1m\x1b[34mA\x1b[5m\x1b[42mB\x1b[0mC");
  EXPECT_EQ(Video().Attr(0, 0), 0x09);
  EXPECT_EQ(Video().Attr(0, 1), 0xA9);
  EXPECT_EQ(Video().Attr(0, 2), 0x07);
}

// 44;37 is 0x17, yet the line scrolled in gets 0x07. The line feed keeps the column, so x lands
// behind "last", at index 4, in the pushed colours.
TEST_P(Emulator, LineFeedAtTheBottomScrollsInABlackLine) {
  Push("\x1b[44;37m\x1b[25;1Hlast\n");
  EXPECT_EQ(host.Row(23).substr(0, 4), "last");
  EXPECT_EQ(Video().Attr(24, 0), 0x07);
  EXPECT_EQ(Video().Attr(24, 79), 0x07);
  EXPECT_EQ(Con().text_attr, 0x17);  // the attribute is back for what follows
  Push("x");
  EXPECT_EQ(Video().Attr(24, 4), 0x17);
}

TEST_P(Emulator, StaysInsideANarrowedWindow) {
  // The status bar takes rows 1 and 2: the emulator must not write over it.
  Con().Write("bar line one");
  Con().Window(1, 3, 80, 25);
  Push("\x1b[2J\x1b[HX\x1b[J");
  EXPECT_EQ(host.Row(0).substr(0, 12), "bar line one");
  EXPECT_EQ(Video().Char(2, 0), ' ');
  // Moving up three stops at the window's first row, and 1J clears from the window's start, not
  // from the screen's.
  Push("\x1b[1;1HY\x1b[3A\x1b[1;2H\x1b[1J");
  EXPECT_EQ(host.Row(0).substr(0, 12), "bar line one");
  EXPECT_EQ(Con().WhereY(), 1);
}

TEST_P(Emulator, BellSoundsTheTwoTones) {
  int64_t start = host.clock.LocalMicros();
  // The literal is in two parts because b is a hex digit, and "\x07b" would be read as a single
  // escape.
  Push(
      "a\x07"
      "b");
  ASSERT_EQ(host.tones.changes.size(), 3u);
  EXPECT_EQ(host.tones.changes[0].hz, 400u);
  EXPECT_EQ(host.tones.changes[1].hz, 300u);
  EXPECT_EQ(host.tones.changes[2].hz, 0u);
  EXPECT_EQ(host.tones.changes[0].at - start, 0);
  EXPECT_EQ(host.tones.changes[1].at - start, 150'000);
  EXPECT_EQ(host.tones.changes[2].at - start, 250'000);
  EXPECT_EQ(host.Row(0).substr(0, 3), "ab ");
}

TEST_P(Emulator, Settings) {
  const std::string fill = "ABCDEFGHIJ";
  EraseDefaultZero = true;
  Push(fill + "\x1b[1;5H\x1b[K");
  EXPECT_EQ(host.Row(0).substr(0, 10), "ABCD      ");

  HoldAtRightEdge = true;
  // x goes to column 79 and y to 80, where z overwrites it because the cursor is held.
  Push("\x1b[3;79Hxyz");
  EXPECT_EQ(host.Row(2).substr(78), "xz");
  EXPECT_EQ(Con().WhereX(), 80);
  EXPECT_EQ(Con().WhereY(), 3);
  Push("\r");
  EXPECT_EQ(Con().WhereX(), 1);
  HoldAtRightEdge = false;

  ReverseDropsBlink = true;
  Push("\x1b[0;1;7mR");  // the swap carries the bright bit into the blink bit
  // 0x78 is background 7 with foreground 8: the blink bit is clear and the front is still bright.
  EXPECT_EQ(Video().Attr(2, 0), 0x78);

  ModeChangeLock = false;
  Push("\x1b[=1h");
  EXPECT_EQ(EmuScreenWidth, 40);
  EXPECT_EQ(host.Row(0), std::string(80, ' '));
  Push("\x1b[=3h");
  EXPECT_EQ(EmuScreenWidth, 80);
}

}  // namespace
