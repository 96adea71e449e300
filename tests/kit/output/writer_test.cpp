#include "kit/output/writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "kit/kit_startup.h"
#include "kit/session/door_session.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"

namespace {

// A remote caller on a scripted port; ANSI on.
class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeModules();
    KitStartup();
    DoorSession.AnsiOn = true;
    port.emplace();
  }
  std::string Screen(int row, size_t n) { return host.Row(row).substr(0, n); }
  test::TestHost host;
  std::optional<test::TestPort> port;
};

TEST_F(Writer, BothScreensGetTheSameText) {
  struct {
    void (*write)();
    const char* sent;
    const char* row0;
  } cases[] = {
      {[] { DoorWrite(""); }, "", "    "},
      {[] { DoorWriteLn(""); }, "\r\n", "    "},
      {[] { DoorNewLine(); }, "\r\n", "    "},
      {[] { DoorWrite("plain text"); }, "plain text", "plain text"},
      {[] { DoorWriteLn("a\x84z"); }, "a\x84z\r\n", "a\x84z "},
      {[] { DoorWrite("|14Hi"); }, "\x1b[0;1;33mHi", "Hi  "},
      {[] { DoorWrite("Ding\x07"); }, "Ding\x07", "Ding "},
      {[] { CursorTo(27, 10); }, "\x1b[10;27H", "    "},
      {[] { CursorTo(1, 1); }, "\x1b[1;1H", "    "},
      {[] { SaveCursor(); }, "\x1b[s", "    "},
      {[] { RestoreCursor(); }, "\x1b[u", "    "},
  };
  for (const auto& c : cases) {
    // Both copies are emptied before each row of the table, so a row sees just its own output.
    pc::TheMachine().console.ClrScr();
    port->sent.clear();
    c.write();
    EXPECT_EQ(port->sent, c.sent);
    // Blanks at the end of an expected row show that nothing else was written after the text.
    EXPECT_EQ(Screen(0, std::string(c.row0).size()), c.row0) << c.sent;
  }
}

TEST_F(Writer, CursorSequencesReachTheLocalScreen) {
  CursorTo(27, 10);
  EXPECT_EQ(pc::TheMachine().console.WhereX(), 27);
  EXPECT_EQ(pc::TheMachine().console.WhereY(), 10);
  SaveCursor();
  CursorTo(1, 1);
  RestoreCursor();
  EXPECT_EQ(pc::TheMachine().console.WhereX(), 27);
}

TEST_F(Writer, ClearScreenIsSentWithoutAnsiToo) {
  DoorSession.AnsiOn = false;
  DoorWrite("junk");
  ClearScreen();
  // The clear sequence goes out although AnsiOn is false, unlike the colour codes, which are
  // dropped then.
  EXPECT_EQ(port->sent, "junk\x1b[2J");
  EXPECT_EQ(Screen(0, 4), "    ");
}

TEST_F(Writer, LineEndIsCutAt255) {
  // The line end is added to the text before the cut at 255. After 255 characters neither CR nor
  // LF fits, and after 254 just the CR does.
  DoorWriteLn(std::string(255, 'x'));
  EXPECT_EQ(port->sent, std::string(255, 'x'));
  port->sent.clear();
  DoorWriteLn(std::string(254, 'y'));
  EXPECT_EQ(port->sent, std::string(254, 'y') + "\r");
}

TEST_F(Writer, QuietModeTakesTheBellsFromBothCopies) {
  DoorSession.QuietMode = true;
  // The literal is split because D is a hex digit and would be read as part of the \x07 escape.
  Text text =
      "\x07"
      "Ding\x07\x07";
  DoorWrite(text);
  EXPECT_EQ(port->sent, "Ding");
  EXPECT_EQ(Screen(0, 5), "Ding ");
  EXPECT_TRUE(host.tones.changes.empty());
  EXPECT_EQ(text,
            "\x07"
            "Ding\x07\x07");  // the caller's text is untouched
}

TEST_F(Writer, BellWithoutQuietModeSoundsLocally) {
  DoorWrite("\x07");
  EXPECT_EQ(port->sent, "\x07");
  // Two tones and the silence after them.
  EXPECT_EQ(host.tones.changes.size(), 3u);
}

TEST_F(Writer, CodeSwitches) {
  DoorSession.PipeCodesOn = false;
  DoorSession.ColorCodesOn = false;
  DoorSession.MacroCodesOn = false;
  DoorSession.DropFile.SetTextAt(0, 31, "Bob");
  DoorWrite("|07@USERNAME@@X1F");
  EXPECT_EQ(port->sent, "|07@USERNAME@@X1F");
  port->sent.clear();
  // With just the macro switch on, the name is filled in while the pipe and @X codes around it
  // stay as typed.
  DoorSession.MacroCodesOn = true;
  DoorWrite("|07@USERNAME@@X1F");
  EXPECT_EQ(port->sent, "|07Bob@X1F");
}

TEST_F(Writer, PassesRunPipesThenMacrosThenAtX) {
  // A pipe code a value brings in reaches the caller as it is; an @X code becomes colour.
  DoorSession.DropFile.SetTextAt(0, 31, "|14Bob");
  DoorSession.DropFile.SetTextAt(31, 47, "@X1FOulu");
  DoorWrite("|07@USERNAME@");
  EXPECT_EQ(port->sent, "\x1b[0;37m|14Bob");
  port->sent.clear();
  DoorWrite("@LOCATION@");
  EXPECT_EQ(port->sent, "\x1b[0;1;44mOulu");
}

TEST_F(Writer, ClearScreenMacroClearsBeforeTheTextIsShown) {
  DoorWrite("old text");
  port->sent.clear();
  DoorWrite("Hello@CLS@World");
  // The clear goes out ahead of the whole text, so Hello survives although it stands before the
  // macro.
  EXPECT_EQ(port->sent, "\x1b[2JHelloWorld");
  EXPECT_EQ(Screen(0, 11), "HelloWorld ");
}

TEST_F(Writer, WaitsForRoomInThePortGivingUpTheTimeSlice) {
  port->free_space = 0;
  // Room appears after 50 ms on the emulated clock. The write can't finish earlier, and the clock
  // must have counted at least that much time as given up.
  host.clock.After(50'000, [] { test::CurrentTestPort()->free_space = 100; });
  DoorWrite("abc");
  EXPECT_EQ(port->sent, "abc");
  EXPECT_GE(host.clock.waited(), 50'000);
}

// A caller who stops reading, carrier still up: the wait for room ends after the
// inactivity limit as a lost carrier would; a line that takes a byte now and then
// goes on; the sysop's hot keys and a break are taken while the writer waits.
TEST_F(Writer, LineThatTakesNothingEndsTheCallAfterTheInactivityLimit) {
  port->free_space = 0;
  int64_t start = host.clock.LocalMicros();
  int level = host.Run([] { DoorWrite("abc"); });
  EXPECT_EQ(level, 99);
  EXPECT_EQ(host.out(), "No carrier..., Exiting with error level 99.\r\n");
  int64_t waited = host.clock.LocalMicros() - start;
  // The session's default limit is 180 seconds; the bounds leave room for rounding to whole
  // seconds.
  EXPECT_GE(waited, 179'500'000);  // whole seconds, to the nearest
  EXPECT_LT(waited, 182'000'000);
}

TEST_F(Writer, SlowLineThatTakesAByteNowAndThenIsWaitedFor) {
  port->free_space = 0;
  // One byte of room comes every 170 seconds, just under the limit of 180. The whole write takes
  // 680 seconds, so it can succeed only if the limit starts anew with each byte taken.
  for (int i = 1; i <= 4; ++i)
    host.clock.After(i * 170'000'000LL, [] { test::CurrentTestPort()->free_space = 1; });
  int level = host.Run([] { DoorWrite("abcd"); });
  EXPECT_EQ(level, 0);
  EXPECT_EQ(port->sent, "abcd");
}

struct StuckCase {
  const char* name;
  std::function<void(test::TestHost&)> sysop;
  int level;
  const char* sent;  // after the stuck text's first byte
};

TEST_F(Writer, SysopKeysAndABreakAreTakenWhileTheLineIsFull) {
  const StuckCase cases[] = {
      {"Alt-H hangs up", [](test::TestHost& h) { h.Type(0, 0x23, pc::shift::kAlt); }, 0, ""},
      {"Ctrl-Break", [](test::TestHost&) { pc::TheMachine().console.NoteBreak(); }, 255, ""},
      {"Shift+Right, then the limit",
       [](test::TestHost& h) { h.Type(0, 0x4D, pc::shift::kLeftShift); }, 99, ""},
      // A key that is no hot key stays for the door's key wait, and the writer goes on
      // once there is room.
      {"a letter, then room",
       [](test::TestHost& h) {
         h.Type('x', 0x2D);
         h.Type(0, 0x3B);
         h.clock.After(1'000'000, [] { test::CurrentTestPort()->free_space = 10; });
       },
       0, "bc"},
  };
  for (const StuckCase& c : cases) {
    port.emplace();
    port->sent.clear();
    port->free_space = 1;
    host.clock.After(10'000'000, [&] { c.sysop(host); });
    int level = host.Run([] { DoorWrite("abc"); });
    EXPECT_EQ(level, c.level) << c.name;
    EXPECT_EQ(port->sent, std::string("a") + c.sent) << c.name;
  }
  EXPECT_TRUE(pc::TheMachine().console.KeyPressed());  // the letter is still there
  EXPECT_EQ(pc::TheMachine().console.ReadKey(), 'x');
}

// The line fills up while a coloured text is half sent and the sysop presses a hot key
// that writes: its bytes follow the sequence that was being sent, whole, and the local
// screen shows what the caller's does.
TEST_F(Writer, AHotKeyWaitsForTheSequenceBeingSentToEnd) {
  struct {
    const char* name;
    const char* first;   // written first; the line fills after `full_after` of its bytes
    const char* second;  // written next, if any
    size_t full_after;
    uint8_t ch, scan, shift;
    const char* sent;  // what the caller gets
    const char* row0;  // the local screen's first row at the end
  } const cases[] = {
      {"Alt-S inside a colour", "\x1b[0;33mW\x1b[1;34mX\x1b[0;36mYZ", "", 12, 0, 0x1F,
       pc::shift::kAlt, "\x1b[0;33mW\x1b[1;34m\x1b[2JX\x1b[0;36mYZ", "XYZ "},
      {"Alt-S just after an ESC", "ab\x1b[2Ccd", "", 3, 0, 0x1F, pc::shift::kAlt,
       "ab\x1b[2C\x1b[2Jcd", "cd  "},
      // Plain characters already drawn on the local screen go to the caller first.
      {"Alt-S inside a run", "abcdef", "", 2, 0, 0x1F, pc::shift::kAlt, "abcdef\x1b[2J", "    "},
      {"Shift+Home inside a colour", "\x1b[1;34mX", "", 3, 0, 0x47, pc::shift::kLeftShift,
       "\x1b[1;34m\x07X", "X "},
      // A sequence the previous write began is finished by this one before the key.
      {"Alt-S in a sequence split over two writes", "A\x1b[1;", "34mB", 4, 0, 0x1F, pc::shift::kAlt,
       "A\x1b[1;34m\x1b[2JB", "B  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port.emplace();
    pc::TheMachine().console.ClrScr();
    static size_t count;
    count = 0;
    static decltype(&c) the_case;
    the_case = &c;
    static test::TestHost* h;
    h = &host;
    port->on_write = [](uint8_t) {
      if (++count != the_case->full_after) return;
      test::CurrentTestPort()->free_space = 0;
      h->Type(the_case->ch, the_case->scan, the_case->shift);
      h->clock.After(1'000'000, [] { test::CurrentTestPort()->free_space = 1 << 30; });
    };
    int level = host.Run([] {
      DoorWrite(the_case->first);
      DoorWrite(the_case->second);
    });
    EXPECT_EQ(level, 0);
    EXPECT_EQ(port->sent, c.sent);
    EXPECT_EQ(Screen(0, std::string(c.row0).size()), c.row0);
    EXPECT_FALSE(pc::TheMachine().console.KeyPressed());
  }
}

TEST_F(Writer, CarrierLostEndsTheDoorWithLevel99) {
  int level = host.Run([] {
    // The carrier drops inside the run, before the write, so neither the caller nor the local
    // screen gets any of the text.
    test::CurrentTestPort()->carrier = false;
    DoorWriteLn("Hello");
  });
  EXPECT_EQ(level, 99);
  EXPECT_EQ(host.out(), "No carrier..., Exiting with error level 99.\r\n");
  EXPECT_EQ(port->sent, "");
  EXPECT_EQ(Screen(0, 5), "     ");
}

TEST_F(Writer, WithoutCarrierCheckTheTextStillGoesOut) {
  DoorSession.CarrierCheck = false;
  port->carrier = false;
  DoorWrite("Hi");
  EXPECT_EQ(port->sent, "Hi");
}

TEST_F(Writer, LocalModeSendsNothingAndTestsNoCarrier) {
  DoorSession.LocalMode = true;
  DoorSession.CarrierCheck = false;
  // A port without carrier is present, yet local mode neither sends to it nor ends the door.
  port->carrier = false;
  DoorWriteLn("local");
  EXPECT_EQ(port->sent, "");
  EXPECT_EQ(Screen(0, 5), "local");
  EXPECT_EQ(pc::TheMachine().console.WhereY(), 2);
}

TEST_F(Writer, BiosOutputPathWhenDirectWritesAreOff) {
  DoorSession.DirectScreenWrites = false;
  DoorWrite("|31bios");
  // The session's setting reaches the console by the time the text has been written.
  EXPECT_FALSE(pc::TheMachine().console.direct_video);
  EXPECT_EQ(Screen(0, 4), "bios");
  // Pipe code 31 is 20 + 11, the blinking form of colour 11, so the byte is 0x80 + 0x0B.
  EXPECT_EQ(pc::TheMachine().video.Attr(0, 0), 0x8B);  // blinking light cyan
}

}  // namespace

namespace {

// Text longer than a Text: every byte sent, codes cut by no piece.
TEST_F(Writer, WriteAllSendsEveryByteOfLongText) {
  struct {
    const char* name;
    std::string text;
    std::string sent;
  } cases[] = {
      {"300 letters", std::string(300, 'x'), std::string(300, 'x')},
      {"words",
       [] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "word ";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "word ";
         return s;
       }()},
      {"a colour code across 255", std::string(253, 'a') + "|14b" + std::string(10, 'c'),
       std::string(253, 'a') + "\x1b[0;1;33mb" + std::string(10, 'c')},
  };
  for (const auto& c : cases) {
    port->sent.clear();
    DoorWriteAll(c.text);
    EXPECT_EQ(port->sent, c.sent) << c.name;
  }
  port->sent.clear();
  DoorWriteAllLn(std::string(400, 'y'));
  EXPECT_EQ(port->sent, std::string(400, 'y') + "\r\n");
  port->sent.clear();
  DoorWriteAllAsIs(std::string(254, 'z') + "|14");
  EXPECT_EQ(port->sent, std::string(254, 'z') + "|14");
}

}  // namespace
