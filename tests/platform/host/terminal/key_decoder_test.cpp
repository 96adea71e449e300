/*
 * Checks how terminal bytes become PC keystrokes, each a character, a scan code and shift bits.
 * Most inputs are rows of one table: each row's bytes go through a fresh decoder, whose callback
 * collects the keystrokes for comparison with the expected list. Time is passed in by the caller
 * as plain numbers, so the escape timeout is tested without real waiting. The last two tests cover
 * what the table leaves out: the break flag and the moments while an escape is still undecided.
 */
#include "platform/host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/keyboard.h"

namespace {

using pc::shift::kAlt;
using pc::shift::kCtrl;
using pc::shift::kLeftShift;

struct Case {
  const char* name;
  // A std::string carries its length, so a row can hold a NUL byte; ctrl_space builds it with an
  // explicit count of 1 because a bare literal would end at the NUL.
  std::string bytes;
  std::vector<host::KeyStroke> keys;
};

// Sets only these three fields; the rest, ctrl_break among them, keep what KeyStroke starts with.
host::KeyStroke K(uint8_t ch, uint8_t scan, uint8_t shift = 0) {
  host::KeyStroke k;
  k.ch = ch;
  k.scan = scan;
  k.shift = shift;
  return k;
}

std::vector<host::KeyStroke> Decode(const std::string& bytes) {
  std::vector<host::KeyStroke> got;
  host::KeyDecoder d([&](const host::KeyStroke& k) { got.push_back(k); });
  int64_t t = 1'000'000;
  // The time advances before each call, so the first byte comes at 1'000'100 and t ends as the
  // last byte's arrival time.
  for (char c : bytes) d.Feed(static_cast<uint8_t>(c), t += 100);
  // A lone ESC stays pending until the timeout has run, so without this tick the lone_esc row
  // would yield nothing.
  d.Tick(t + host::KeyDecoder::kEscTimeout);
  return got;
}

// Must share Case's namespace, since GoogleTest finds it by argument-dependent lookup.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class KeyTable : public ::testing::TestWithParam<Case> {};

TEST_P(KeyTable, Decodes) {
  EXPECT_EQ(Decode(GetParam().bytes), GetParam().keys);
}

// Alt rows split the literal after \x1b where a hex digit follows, or the compiler would read the
// c as part of the escape. In the sequences with a second number, 2 means Shift, 3 Alt and 5 Ctrl.
// Row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Terminals, KeyTable,
    ::testing::Values(
        Case{"letters", "aZ", {K('a', 0x1E), K('Z', 0x2C, kLeftShift)}},
        Case{"enter", "\r", {K(13, 0x1C)}}, Case{"backspace_del", "\x7f", {K(8, 0x0E)}},
        Case{"backspace_ctrl_h", "\x08", {K(8, 0x0E)}}, Case{"tab", "\t", {K(9, 0x0F)}},
        Case{"shift_tab", "\x1b[Z", {K(0, 0x0F, kLeftShift)}},
        Case{"lone_esc", "\x1b", {K(27, 0x01)}},
        Case{"esc_esc", "\x1b\x1b", {K(27, 0x01), K(27, 0x01)}},
        Case{"up_csi", "\x1b[A", {K(0, 0x48)}}, Case{"up_ss3", "\x1bOA", {K(0, 0x48)}},
        Case{"down_right_left", "\x1b[B\x1b[C\x1b[D", {K(0, 0x50), K(0, 0x4D), K(0, 0x4B)}},
        Case{"shift_arrows",
             "\x1b[1;2A\x1b[1;2B\x1b[1;2C\x1b[1;2D",
             {K(0, 0x48, kLeftShift), K(0, 0x50, kLeftShift), K(0, 0x4D, kLeftShift),
              K(0, 0x4B, kLeftShift)}},
        Case{"home_end_variants",
             "\x1b[1~\x1b[4~\x1b[H\x1b[F\x1bOH\x1bOF\x1b[7~\x1b[8~",
             {K(0, 0x47), K(0, 0x4F), K(0, 0x47), K(0, 0x4F), K(0, 0x47), K(0, 0x4F), K(0, 0x47),
              K(0, 0x4F)}},
        Case{"shift_home_end",
             "\x1b[1;2H\x1b[1;2F",
             {K(0, 0x47, kLeftShift), K(0, 0x4F, kLeftShift)}},
        Case{"ins_del_pg",
             "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
             {K(0, 0x52), K(0, 0x53), K(0, 0x49), K(0, 0x51)}},
        Case{"shift_ins_del_pg",
             "\x1b[2;2~\x1b[3;2~\x1b[5;2~\x1b[6;2~",
             {K(0, 0x52, kLeftShift), K(0, 0x53, kLeftShift), K(0, 0x49, kLeftShift),
              K(0, 0x51, kLeftShift)}},
        Case{"f1_f4_ss3",
             "\x1bOP\x1bOQ\x1bOR\x1bOS",
             {K(0, 0x3B), K(0, 0x3C), K(0, 0x3D), K(0, 0x3E)}},
        Case{"f1_f4_tilde",
             "\x1b[11~\x1b[12~\x1b[13~\x1b[14~",
             {K(0, 0x3B), K(0, 0x3C), K(0, 0x3D), K(0, 0x3E)}},
        Case{"f1_f5_linux", "\x1b[[A\x1b[[E", {K(0, 0x3B), K(0, 0x3F)}},
        Case{"f5_f10",
             "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
             {K(0, 0x3F), K(0, 0x40), K(0, 0x41), K(0, 0x42), K(0, 0x43), K(0, 0x44)}},
        Case{"shift_f1", "\x1b[1;2P", {K(0, 0x54, kLeftShift)}},
        Case{"ctrl_alt_up", "\x1b[1;5A\x1b[1;3A", {K(0, 0x8D, kCtrl), K(0, 0x98, kAlt)}},
        Case{"alt_letters",
             "\x1b"
             "c\x1bq\x1bh\x1bj\x1bl\x1bt\x1bs\x1bg",
             {K(0, 0x2E, kAlt), K(0, 0x10, kAlt), K(0, 0x23, kAlt), K(0, 0x24, kAlt),
              K(0, 0x26, kAlt), K(0, 0x14, kAlt), K(0, 0x1F, kAlt), K(0, 0x22, kAlt)}},
        Case{"alt_shift_c",
             "\x1b"
             "C",
             {K(0, 0x2E, kAlt | kLeftShift)}},
        Case{"alt_digit",
             "\x1b"
             "1",
             {K(0, 0x78, kAlt)}},
        Case{"ctrl_letter", "\x01", {K(1, 0x1E, kCtrl)}},
        Case{"ctrl_space", std::string("\0", 1), {K(0, 0x03, kCtrl)}},
        Case{"utf8_to_cp437", "\xc3\xa9\xe2\x96\x88", {K(0x82, 0), K(0xDB, 0)}},
        Case{"unknown_csi_dropped", "\x1b[99~x", {K('x', 0x2D)}},
        Case{"text_after_sequence", "\x1b[Ab", {K(0, 0x48), K('b', 0x30)}}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(KeyDecoder, CtrlCIsTheBreakKey) {
  std::vector<host::KeyStroke> got = Decode("\x03");
  // Stops the test here on a wrong count, so got[0] is not read from an empty vector.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ctrl_break);
}

TEST(KeyDecoder, EscWaitsForWhatFollows) {
  std::vector<host::KeyStroke> got;
  host::KeyDecoder d([&](const host::KeyStroke& k) { got.push_back(k); });
  d.Feed(0x1B, 0);
  d.Tick(host::KeyDecoder::kEscTimeout - 1);
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(d.pending());
  d.Feed('[', host::KeyDecoder::kEscTimeout - 1);
  // A full timeout after the ESC but only 1 after the bracket, and the arrow still comes out
  // whole, with no further tick.
  d.Feed('A', host::KeyDecoder::kEscTimeout);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], K(0, 0x48));
  EXPECT_FALSE(d.pending());
}

}  // namespace
