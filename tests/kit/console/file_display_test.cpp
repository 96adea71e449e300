#include "kit/console/file_display.h"

#include <gtest/gtest.h>

#include "kit/console/hot_keys.h"
#include "kit/console/status_bar.h"
#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "platform/dos/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

class FileDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeModules();
    KitStartup();
    port.Attach();
    port.sent.clear();
    DoorSession.TimeLimitOn = false;
  }
  std::string Path(const std::string& name) { return dir / name; }
  void Put(const std::string& name, const std::string& bytes) {
    test::WriteFile(Path(name), bytes);
  }
  // Keys from the caller, one every 100 ms.
  void CallerTypes(const std::string& keys) {
    for (size_t i = 0; i < keys.size(); ++i)
      host.clock.After(static_cast<int64_t>(i + 1) * 100'000,
                       [this, c = keys[i]] { port.Receive(std::string(1, c)); });
  }
  test::TestHost host;
  test::TempDir dir;
  test::TestPort port;
};

TEST_F(FileDisplay, VariantByNameAndAnsi) {
  struct {
    const char* name;
    std::vector<std::string> files;
    bool ansi;
    const char* shown;
  } cases[] = {
      {"ansi_prefers_ans", {"T.ANS", "T.ASC"}, true, "T.ANS"},
      {"plain_gets_asc", {"T.ANS", "T.ASC"}, false, "T.ASC"},
      {"plain_never_ans", {"T.ANS"}, false, ""},
      {"ansi_falls_back_to_asc", {"T.ASC"}, true, "T.ASC"},
      {"exact_name_first", {"T", "T.ANS", "T.ASC"}, true, "T"},
      {"nothing", {}, true, ""},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    for (const std::string& f : c.files) test::WriteFile(d / f, f);
    DoorSession.AnsiOn = c.ansi;
    port.sent.clear();
    DisplayFile(Text(d / "t"), false);  // names are matched without regard to case
    std::string want = *c.shown ? std::string(c.shown) + "\r\n" : "";
    EXPECT_EQ(port.sent, want) << c.name;
  }
}

TEST_F(FileDisplay, BytesAreSentAsTheyAreWithoutCodes) {
  Put("CODES",
      "|07Hello @USERNAME@ @X1F\r\n\x1b[1;31mred\x1a"
      "after eof");
  DisplayFile(Text(Path("CODES")), false);
  EXPECT_EQ(port.sent, "|07Hello @USERNAME@ @X1F\r\n\x1b[1;31mred\r\n");
}

// Lines longer than one write, and a Ctrl-Z inside one: the bytes, the count and
// the end are those of one byte at a time.
TEST_F(FileDisplay, LongLinesCountOnceAndCtrlZEndsMidLine) {
  DoorSession.DropFile.SetWord(1157, 2);  // a prompt after every counted line
  const std::string a(300, 'a'), b(600, 'b');
  Put("LONG", a + "\r\n" + b + "\r\n" + std::string(260, 'c') + "\x1a" + "gone\r\n");
  CallerTypes("yyyy");
  DisplayFile(Text(Path("LONG")), true);
  const std::string more = "\x1b[sMore [Y/n] >\x1b[u";
  EXPECT_EQ(port.sent,
            a + "\r\n" + more + b + "\r\n" + more + std::string(260, 'c') + "\r\n" + more);
}

TEST_F(FileDisplay, LineEndsAndCounting) {
  // One prompt after every counted line with ScreenLength 2; the prompt answers "y".
  DoorSession.DropFile.SetWord(1157, 2);
  Put("LINES", "a\r\n\r\n\r\nb\nc\r\n");
  CallerTypes("yyyy");
  DisplayFile(Text(Path("LINES")), true);
  const std::string more = "\x1b[sMore [Y/n] >\x1b[u";
  // "a" counted; the first empty line goes raw and is not; the second is counted;
  // "b\n" passes through and the line is counted at its CR.
  EXPECT_EQ(port.sent, "a\r\n" + more + "\r\n" + "\r\n" + more + "b\nc\r\n" + more);
}

TEST_F(FileDisplay, ScreenLengthZeroNeverPromptsOneAlways) {
  Put("F", "1\r\n2\r\n3\r\n");
  DoorSession.DropFile.SetWord(1157, 0);
  DisplayFile(Text(Path("F")), true);
  EXPECT_EQ(port.sent, "1\r\n2\r\n3\r\n");
  port.sent.clear();
  DoorSession.DropFile.SetWord(1157, 1);
  CallerTypes("   ");
  DisplayFile(Text(Path("F")), true);
  const std::string more = "\x1b[sMore [Y/n] >\x1b[u";
  EXPECT_EQ(port.sent, "1\r\n" + more + "2\r\n" + more + "3\r\n" + more);
}

TEST_F(FileDisplay, NoStopsAndDropsWhatIsPending) {
  DoorSession.DropFile.SetWord(1157, 25);
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + "\r\n";
  Put("LONG", text);
  host.clock.After(100'000, [this] { port.Receive("nX"); });  // X typed ahead
  DisplayFile(Text(Path("LONG")), true);
  EXPECT_NE(port.sent.find("line 24\r\n\x1b[sMore [Y/n] >\r\n"), std::string::npos);
  EXPECT_EQ(port.sent.find("line 25"), std::string::npos);
  EXPECT_EQ(port.flushes_out, 1);
  EXPECT_EQ(port.flushes_in, 1);
  EXPECT_TRUE(port.in.empty());
}

TEST_F(FileDisplay, DevicesAndDirectoriesAreNoFiles) {
  EXPECT_FALSE(FileExists("/dev/zero"));
  EXPECT_FALSE(FileExists(Text(dir.path())));
  EXPECT_FALSE(FileExists(""));
  Put("X", "x");
  EXPECT_TRUE(FileExists(Text(Path("X"))));
  DisplayFile("/dev/zero", false);
  EXPECT_EQ(port.sent, "");
}

TEST_F(FileDisplay, CarrierLostDuringADisplayEndsItSilently) {
  Put("F", "abc\r\n");
  port.carrier = false;
  DoorSession.CarrierCheck = true;
  DisplayFile(Text(Path("F")), false);
  EXPECT_EQ(port.sent, "");
}

TEST_F(FileDisplay, TypeFilePromptShowsTheNamedFileWithMore) {
  Put("SHOW.TXT", "shown\r\n");
  ShowStatusPage(BarPageTransfers);
  std::string typed = Path("SHOW.TXT");
  for (size_t i = 0; i < typed.size(); ++i)
    host.clock.After(static_cast<int64_t>(i + 1) * 1000, [c = typed[i]] {
      pc::TheMachine().keyboard.Press(static_cast<uint8_t>(c), 0);
    });
  host.clock.After(static_cast<int64_t>(typed.size() + 1) * 1000,
                   [] { pc::TheMachine().keyboard.Press(13, 0x1C); });
  TypeFilePrompt();
  EXPECT_EQ(port.sent, "\r\nshown\r\n");            // the name itself is never sent
  EXPECT_EQ(host.Row(0).substr(0, 8), " UL Week");  // page 3 is back
}

TEST_F(FileDisplay, TypeFilePromptOnABarThatShowedNoPageKeepsThePrompt) {
  host.clock.After(1000, [] { pc::TheMachine().keyboard.Press('x', 0); });
  host.clock.After(2000, [] { pc::TheMachine().keyboard.Press(8, 0x0E); });
  host.clock.After(3000, [] { pc::TheMachine().keyboard.Press(27, 0x01); });
  TypeFilePrompt();
  EXPECT_EQ(port.sent, "");
  EXPECT_NE(host.Row(0).find("Enter path + filename to display or Esc to quit"), std::string::npos);
  EXPECT_EQ(host.Row(1).substr(0, 4), " [\xfa\xfa");  // the dot is drawn again
}

// The Alt-T prompt guards the call as every wait does. The sysop's Esc comes an
// hour later; the prompt must not be what ends the wait.
class TypeFilePromptWait : public FileDisplay {
 protected:
  int Prompt() {
    host.clock.After(3600 * kSecond, [] { pc::TheMachine().keyboard.Press(27, 0x01); });
    return host.Run([] {
      TypeFilePrompt();
      dos::Halt(7);
    });
  }
  static constexpr int64_t kSecond = 1'000'000;
};

TEST_F(TypeFilePromptWait, CallerHangsUp) {
  DoorSession.CarrierCheck = true;
  host.clock.After(10 * kSecond, [this] { port.carrier = false; });
  EXPECT_EQ(Prompt(), 99);
  EXPECT_EQ(host.out(), "No carrier..., Exiting with error level 99.\r\n");
}

TEST_F(TypeFilePromptWait, TwoMinuteWarningThenExpiry) {
  DoorSession.TimeLimitOn = true;
  DoorSession.TimeLimit = 3;
  DoorSession.StartTime = {17, 45, 0, 0};
  pc::TheMachine().console.GotoXY(1, 10);
  EXPECT_EQ(Prompt(), 0);
  const std::string warning = "Warning: Less then 2 minutes remaining for this call.";
  size_t warned = port.sent.find(warning);
  EXPECT_NE(warned, std::string::npos) << port.sent;
  EXPECT_NE(port.sent.find("Your time limit has expired, please call back tomorrow.", warned),
            std::string::npos)
      << port.sent;
  EXPECT_EQ(port.dtr_log, "01");  // hung up
  // Locally the warning is above the door's cursor, and the prompt's field is intact.
  EXPECT_EQ(host.Row(8).substr(0, warning.size()), warning);
  EXPECT_EQ(host.Row(1).substr(0, 4), " [\xfa\xfa");
}

TEST_F(FileDisplay, InactivityTimeoutShowsTheTimeoutScreen) {
  test::WriteFile(dir / "TIMEOUT.ASC", "Bye!\r\n");
  DoorSession.HostConfig.SetTextAt(1798, 80, dir.path() + "/");
  static int level;
  level = host.Run([] { DoorReadKey(); });
  EXPECT_EQ(level, 0);
  EXPECT_NE(port.sent.find("Bye!\r\n\r\nTAMRIX: Inactivity occured at"), std::string::npos)
      << port.sent;
}

}  // namespace
