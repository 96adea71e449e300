/*
 * Drives DoorLineInput with scripted keys or caller bytes on a simulated clock, then checks the
 * text it leaves, the InputEscaped flag and the bytes sent down the line. The editing cases are
 * rows of one table run by a single parameterised body, and the small helpers build their key
 * lists and expected byte streams. Two further tests feed the field from the caller's side, one of
 * them with a redraw in the middle of the edit. Input is scheduled on the clock before the call,
 * because DoorLineInput does not return until the field is closed.
 */
#include "kit/console/line_editor.h"

#include <gtest/gtest.h>

#include "kit/kit_startup.h"
#include "kit/output/writer.h"
#include "kit/session/door_hooks.h"
#include "kit/session/door_session.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

// A key on the sysop's keyboard: a character, or an extended key by scan code.
struct Key {
  // A zero ch marks an extended key, and then scan decides: PgUp {0, 0x49} is entered as byte
  // 0xC9, its scan code with 0x80 added. With a nonzero ch the byte itself counts, so Key{0xCB, 0}
  // is entered as a letter although kLeft's 0x4B plus 0x80 gives the same number.
  uint8_t ch, scan;
};
Key C(char c) {
  return {static_cast<uint8_t>(c), 0};
}
const Key kEnter{13, 0x1C}, kEsc{27, 0x01}, kBs{8, 0x0E}, kLeft{0, 0x4B}, kRight{0, 0x4D},
    kHome{0, 0x47}, kEnd{0, 0x4F}, kDel{0, 0x53}, kPgUp{0, 0x49}, kPgDn{0, 0x51}, kIns{0, 0x52},
    kUp{0, 0x48};

// Each step is a sequence of its own: L(2) gives the one-column move twice, not one move by 2. The
// streams are compared byte for byte, so the two forms would not match.
std::string L(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\x1b[1D";
  return s;
}
// Stands for the unused cells of a field: the fill character while it is open, blanks once it is
// closed.
std::string Sp(int n, char c = ' ') {
  return std::string(static_cast<size_t>(n), c);
}

std::vector<Key> Typed(const std::string& s) {
  std::vector<Key> k;
  for (char c : s) k.push_back(C(c));
  return k;
}
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct EditCase {
  const char* name;
  std::string initial;
  uint8_t width;
  bool clear, upper;
  // Shown in the unused cells during the edit; closing the field with Enter or Esc overwrites them
  // with spaces.
  char fill;
  std::vector<Key> keys;
  std::string result;
  bool escaped;
  std::string bytes;  // empty: not compared
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class LineEditor : public ::testing::TestWithParam<EditCase> {};

TEST_P(LineEditor, ResultFlagAndBytes) {
  const EditCase& c = GetParam();
  test::TestHost host;
  InitializeModules();
  test::TestPort port;
  DoorSession.TimeLimitOn = false;
  // One key at a time, as typed: the reader drops local type-ahead.
  for (size_t i = 0; i < c.keys.size(); ++i)
    host.clock.After(static_cast<int64_t>(i + 1) * 100'000,
                     [k = c.keys[i]] { pc::TheMachine().keyboard.Press(k.ch, k.scan); });
  // The same variable carries the starting text in and the result out, which is how the Esc cases
  // can show the starting text put back.
  Text text = c.initial;
  // Blocks until Enter or Esc; the presses scheduled above arrive from the clock meanwhile, so
  // each key list has to end with one of the two.
  DoorLineInput(text, c.width, c.clear, c.upper, c.fill);
  EXPECT_EQ(text.str(), c.result);
  EXPECT_EQ(DoorSession.InputEscaped, c.escaped);
  if (!c.bytes.empty()) {
    EXPECT_EQ(port.sent, c.bytes);
  }
}

// The byte streams follow the cursor. In backspace_in_middle the field shows "ABC..", L(2) puts
// the cursor after C and Left puts it on C, column 2. Backspace removes B: L(2) returns to column
// 0, "AC..." redraws all five cells, and L(4) lands on column 1. Enter then writes "C" to pass the
// rest of the text and three blanks over the fill. In a full field the cursor stays on the last
// cell, so "HELLO" in width 5 plus X becomes "HELLX".
INSTANTIATE_TEST_SUITE_P(
    Edits, LineEditor,
    ::testing::Values(
        EditCase{"type_in_empty_field", "", 36, false, false, ' ',
                 Typed("abc") + std::vector{kEnter}, "abc", false,
                 Sp(36) + L(36) + "abc" + Sp(33) + "\r\n"},
        EditCase{"full_field_overtypes_last", "HELLO", 5, false, false, '.',
                 Typed("X") + std::vector{kEnter}, "HELLX", false, "HELLO" + L(1) + "X" + "\r\n"},
        EditCase{"overtype_not_insert", "ABCD", 10, false, false, '.',
                 std::vector{kLeft, kLeft, kLeft} + Typed("Z") + std::vector{kEnter}, "AZCD", false,
                 "ABCD" + Sp(6, '.') + L(6) + L(3) + "Z" + "CD" + Sp(6) + "\r\n"},
        EditCase{"nothing_to_erase_or_move", "", 5, false, false, '_',
                 std::vector{kBs, kLeft, kHome, kRight, kEnd, kDel, kUp, kEnter}, "", false,
                 Sp(5, '_') + L(5) + Sp(5) + "\r\n"},
        EditCase{"backspace_at_end", "AB", 4, false, false, '.', std::vector{kBs, kEnter}, "A",
                 false, "AB.." + L(2) + "\x1b[1D.\x1b[1D" + Sp(3) + "\r\n"},
        EditCase{"backspace_in_middle", "ABC", 5, false, false, '.',
                 std::vector{kLeft, kBs, kEnter}, "AC", false,
                 "ABC.." + L(2) + L(1) + L(2) + "AC" + "..." + L(4) + "C" + Sp(3) + "\r\n"},
        EditCase{"del_at_start", "ABC", 5, false, false, '.', std::vector{kHome, kDel, kEnter},
                 "BC", false, "ABC.." + L(2) + L(3) + "BC" + "." + L(3) + "BC" + Sp(3) + "\r\n"},
        EditCase{"del_under_cursor", "ABCD", 6, false, false, '.',
                 std::vector{kHome, kRight, kDel, kEnter}, "ACD", false,
                 "ABCD.." + L(2) + L(4) + "A" + L(1) + "ACD" + "." + L(3) + "CD" + Sp(3) + "\r\n"},
        EditCase{"del_after_last_changes_nothing", "AB", 4, false, false, '.',
                 std::vector{kDel, kEnter}, "AB", false, ""},
        EditCase{"home_from_position_one", "AB", 4, false, false, '.',
                 std::vector{kHome, kRight, kHome} + Typed("X") + std::vector{kEnter}, "XB", false,
                 "AB.." + L(2) + L(2) + "A" + L(1) + "X" + "B" + Sp(2) + "\r\n"},
        EditCase{"end_moves_after_text", "ABC", 5, false, false, '.',
                 std::vector{kHome, kEnd} + Typed("D") + std::vector{kEnter}, "ABCD", false, ""},
        EditCase{"upper_letters_only", "", 8, false, true, ' ',
                 Typed("ab1-z") + std::vector{kEnter}, "AB1-Z", false, ""},
        EditCase{"esc_keeps_initial_text", "OLD", 6, false, false, '.',
                 Typed("xy") + std::vector{kEsc}, "OLD", true,
                 "OLD..." + L(3) + "xy" + L(5) + "OLD" + Sp(3) + "\r\n"},
        EditCase{"esc_with_clear_blanks_field", "OLD", 4, true, false, '.',
                 Typed("x") + std::vector{kEsc}, "", true,
                 "...." + L(4) + "x" + L(1) + Sp(4) + "\r\n"},
        EditCase{"too_long_text_is_cut_even_on_esc", "ABCDEFG", 4, false, false, '.',
                 std::vector{kEsc}, "ABCD", true, "ABCD" + L(4) + "ABCD" + "\r\n"},
        EditCase{"page_and_ins_keys_are_characters", "", 5, false, false, ' ',
                 std::vector{kPgUp, kPgDn, kIns, kEnter}, "\xc9\xd1\xd2", false, ""},
        EditCase{"letters_with_cursor_key_codes_are_entered", "", 10, false, false, ' ',
                 std::vector{Key{0xC7, 0}, Key{0xC8, 0}, Key{0xCB, 0}, Key{0xCD, 0}, Key{0xCF, 0},
                             Key{0xD0, 0}, Key{0xD3, 0}, kEnter},
                 "\xc7\xc8\xcb\xcd\xcf\xd0\xd3", false,
                 Sp(10) + L(10) + "\xc7\xc8\xcb\xcd\xcf\xd0\xd3" + Sp(3) + "\r\n"},
        EditCase{"ctrl_space_is_ignored", "", 4, false, false, '.',
                 std::vector{Key{0, 0x03}} + Typed("a") + std::vector{kEnter}, "a", false,
                 "...." + L(4) + "a" + Sp(3) + "\r\n"},
        EditCase{"width_zero_takes_nothing", "", 0, false, false, '.',
                 Typed("a") + std::vector{kEnter}, "", false, "\r\n"},
        EditCase{"width_zero_cuts_the_text", "ABC", 0, false, false, '.',
                 Typed("ab") + std::vector{kRight, kBs, kDel, kEnter}, "", false, "\r\n"},
        EditCase{"codes_typed_are_shown_as_typed", "", 12, false, false, ' ',
                 Typed("@CLS@|51@X4F") + std::vector{kEnter}, "@CLS@|51@X4F", false,
                 Sp(12) + L(12) + "@CLS@|51@X4F" + "\r\n"}),
    [](const auto& case_info) { return case_info.param.name; });

// A caller's byte with a cursor key's code is a character; the cursor sequence moves.
TEST(LineEditorCaller, ByteAndSequenceOfLeft) {
  test::TestHost host;
  InitializeModules();
  test::TestPort port;
  DoorSession.TimeLimitOn = false;
  // Entered as three characters, A, B and 0xCB; the sequence then moves the cursor back onto the
  // third, so the later Z overtypes it and leaves "ABZ".
  port.Receive("AB\xcb\x1b[D");
  host.clock.After(1'000'000, [&port] { port.Receive("Z\r"); });
  Text text;
  DoorLineInput(text, 10, false, false, ' ');
  EXPECT_EQ(text.str(), "ABZ");
}

}  // namespace

namespace {

// The sysop chats while the caller's field is open; the door's hook clears the
// screen and has the field drawn again where it stood, as it stood.
TEST(LineEditorRedraw, AfterTheChatTheDoorRedrawsTheOpenField) {
  test::TestHost host;
  InitializeModules();
  DoorSession.TimeLimitOn = false;
  DoorSession.AnsiOn = true;
  test::TestPort port;
  EXPECT_FALSE(DoorRedrawLine());  // no field open
  // The field is drawn from wherever the cursor stands, so the hook has to place the cursor before
  // it asks for the redraw.
  DoorHooks.AfterChat = [] {
    ClearScreen();
    CursorTo(5, 5);
    EXPECT_TRUE(DoorRedrawLine());
  };
  const int64_t s = 1'000'000;
  // The caller's "de" makes the text "abcde" and the cursor moves back onto e. The chat opens at 2
  // s and Esc ends it at 3 s; the X at 4 s must still overtype e, which shows that text and cursor
  // position survived the chat.
  host.clock.After(1 * s, [&] { port.Receive("de\x1b[D"); });
  host.clock.After(2 * s, [&] { host.Type(0, 0x2E); });  // Alt-C
  host.clock.After(3 * s, [&] { host.Type(27, 0x01); });
  host.clock.After(4 * s, [&] { port.Receive("X\r"); });
  Text text = "abc";
  DoorLineInput(text, 10, false, false, '.');
  EXPECT_EQ(text, "abcdX");
  // What was sent before the screen was cleared is left out of the comparison.
  size_t redraw = port.sent.find("\x1b[2J");
  ASSERT_NE(redraw, std::string::npos) << port.sent;
  // The redraw fills ten cells and steps back six, to offset 4, the cell of e. X overtypes it, and
  // Enter blanks the five fill cells.
  EXPECT_EQ(port.sent.substr(redraw), "\x1b[2J\x1b[5;5Habcde....." + L(6) + "X" + Sp(5) + "\r\n");
  // Row counts from 0, so this is screen row 5: 4 blanks, 5 characters and 71 blanks make 80
  // columns.
  EXPECT_EQ(host.Row(4), Sp(4) + "abcdX" + Sp(71));
}

}  // namespace
