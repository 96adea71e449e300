// The sysop's own words for the kit's texts, from the file TAMRIX_TEXTS names, as a
// caller on a socket and a sysop at the command line meet them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/e2e/board.h"
#include "tests/e2e/caller.h"
#include "tests/e2e/process.h"
#include "tests/e2e/run_binary.h"

namespace {

namespace fs = std::filesystem;

// As an editor on Linux writes it: UTF-8, each character shown as its code page
// 437 byte (the caller's line has no utf8 option, so the caller gets those bytes).
const char kTexts[] =
    "# the board's own words\n"
    "MORE_PROMPT=Weiter? [J/n] \u00bb\n"
    "NO_CARRIER=Aufgelegt.\n"
    "NOT_AVAILABLE=Geschlossen, bitte sp\u00e4ter.\n"
    "HELP_TITLE= Schalter f\u00fcr T\u00fcren\n"
    "HELP_BOX=[ {DOOR} unter Linux ]\n";

std::unique_ptr<e2e::Process> StartDoor(const e2e::Board& b, const std::string& line_options) {
  return std::make_unique<e2e::Process>(
      std::vector<std::string>{"qrbpager", "-N1"},
      std::vector<std::string>{
          "PCEXPRESS=" + b.dir, "TAMRIX_COM1=listen:127.0.0.1:0" + line_options,
          "TAMRIX_CONSOLE=none", "TAMRIX_SPEAKER=none", "TAMRIX_TEXTS=" + b.dir + "/TEXTS.TXT"},
      b.dir);
}

// On an unpaced line and on one paced as a modem.
class TextsOnALine : public testing::TestWithParam<const char*> {};

// The sysop shows a long file with Alt-T: the caller pauses at the board's own More
// prompt, goes on, and hangs up there; the sysop's console says so in the board's words.
TEST_P(TextsOnALine, CallerMeetsTheMorePromptAndTheSysopTheLostCarrier) {
  e2e::Board b;
  b.File("TEXTS.TXT", kTexts);
  std::string lines;
  for (int i = 1; i <= 60; ++i) lines += "line " + std::to_string(i) + "\r\n";
  b.File("LONG.TXT", lines);
  auto door = StartDoor(b, GetParam());
  int port = e2e::ListeningPort(*door);
  ASSERT_NE(port, 0) << door->Err();
  e2e::TcpCaller caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitFor(e2e::kReasonPrompt));
  door->Input(
      "\x1b"
      "tLONG.TXT\r");
  ASSERT_TRUE(caller.WaitFor("line 24\r\n\x1b[sWeiter? [J/n] \xaf")) << caller.Received();
  caller.Send(" ");
  ASSERT_TRUE(caller.WaitFor("\x1b[uline 25\r\n")) << caller.Received();
  ASSERT_TRUE(caller.WaitFor("line 48\r\n\x1b[sWeiter? [J/n] \xaf")) << caller.Received();
  EXPECT_EQ(caller.Received().find("More [Y/n]"), std::string::npos);
  caller.Close();
  EXPECT_EQ(door->Wait(10), 99) << door->Out();
  EXPECT_NE(door->Out().find("Aufgelegt."), std::string::npos) << door->Out();
  EXPECT_EQ(door->Out().find("No carrier"), std::string::npos) << door->Out();
  EXPECT_EQ(door->Err().find("TAMRIX_TEXTS"), std::string::npos) << door->Err();
}

// A caller the door cannot serve (no configuration) hears why in the board's words.
TEST_P(TextsOnALine, CallerTurnedAwayHearsTheBoardsWords) {
  e2e::Board b;
  b.File("TEXTS.TXT", kTexts);
  fs::remove(b.config);
  auto door = StartDoor(b, GetParam());
  int port = e2e::ListeningPort(*door);
  ASSERT_NE(port, 0) << door->Err();
  e2e::TcpCaller caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitClosed(20));
  EXPECT_EQ(caller.Received(), "\r\nGeschlossen, bitte sp\x84ter.\r\n");
  EXPECT_EQ(door->Wait(10), 3);
}

INSTANTIATE_TEST_SUITE_P(Lines, TextsOnALine, testing::Values("", ",cps=960"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(*p.param ? "paced" : "unpaced");
                         });

// The one-liners door's -? in the board's words, under its own title; a line the
// door cannot take is told on standard error and the rest are used.
TEST(DoorTextsE2e, SwitchHelpOfTheOnelinersDoor) {
  e2e::Board b;
  b.File("TEXTS.TXT", std::string(kTexts) + "HELP_X=no such line\n");
  e2e::Result r = e2e::Run({"oneliners", "-?"},
                           {"TAMRIX_CONSOLE=none", "TAMRIX_TEXTS=" + b.dir + "/TEXTS.TXT"}, b.dir);
  EXPECT_EQ(r.level, 0);
  EXPECT_EQ(
      r.out.rfind("\n Schalter f\u00fcr T\u00fcren\n\n\n -A  Force no ANSI color switch\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("\u2500[ One-liners unter Linux ]\u2500"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "oneliners: TAMRIX_TEXTS: " + b.dir +
                       "/TEXTS.TXT: line 7: no NAME=text of a known name\n");
}

}  // namespace
