// The sysop's own texts in place of the kit's, from the file TAMRIX_TEXTS names.
#include "kit/session/door_texts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "kit/console/file_display.h"
#include "kit/console/hot_keys.h"
#include "kit/console/key_input.h"
#include "kit/console/shell.h"
#include "kit/console/status_bar.h"
#include "kit/kit_startup.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "kit/session/port_startup.h"
#include "kit/session/switches.h"
#include "platform/dos/environment.h"
#include "platform/dos/exec.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/host/identity.h"
#include "tests/support/scripted_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"
#include "tests/support/test_port.h"
#include "tests/support/uart_rig.h"

namespace {

// A door with the sysop's texts in C:\TEXTS.TXT, and a UART on COM1 whose line
// has no caller.
struct TextsDoor {
  // The host is declared last and so goes first: it was built with a pointer to the line, and its
  // C: leads into the folder.
  test::TempDir dir;
  test::ScriptedLine line;
  std::unique_ptr<test::TestHost> host;
  // The order matters: the texts file is on the disk and C: is attached before InitializeModules,
  // which is when the kit reads the file and reports its bad lines to display.err.
  explicit TextsDoor(const std::string& file) {
    // Carrier detect stays low, which is what makes opening COM1 end with the no-carrier text and
    // level 99.
    line.inputs.dcd = false;
    test::WriteFile(dir / "TEXTS.TXT", file);
    // Two lines, so a screen length of 2 makes the file display stop for its prompt between them.
    test::WriteFile(dir / "F", "1\r\n2\r\n");
    test::WriteFile(dir / "COMMAND.COM", "#!/bin/sh\n");
    ::chmod((dir / "COMMAND.COM").c_str(), 0755);
    host = std::make_unique<test::TestHost>(std::vector<std::string>{"QRBPAGER.EXE"},
                                            std::vector<std::string>{"TAMRIX_TEXTS=C:\\TEXTS.TXT"},
                                            test::ConfigFor(&line, {}));
    dos::AttachFileSystem(&host->files, {{'C', dir.path()}});
    InitializeModules();
    // With the time limit off, no warning about the remaining minutes mixes with the texts a test
    // looks for.
    DoorSession.TimeLimitOn = false;
    // Colour codes in a text, such as |07, are expected on the line as ANSI sequences (ESC[0;37m),
    // and so ANSI must be on.
    DoorSession.AnsiOn = true;
  }
};

TEST(DoorTexts, TheSysopsTextsReplaceTheKitsOnTheWire) {
  // The file mixes CR LF and LF endings and has a remark and a blank line, none of which may be
  // reported or change a text. The space after "at" belongs to the text and has to survive.
  TextsDoor door(
      "# our board's words\r\n"
      "INACTIVITY_WARNING=Still there? {SECONDS} seconds to go.\r\n"
      "\r\n"
      "INACTIVITY_ENDED=|07Gone idle at \n");
  test::TestPort port;
  // No key ever comes, so the inactivity end stops the program inside DoorReadKey. Were it to
  // return instead, Halt would give level 255, not the 0 expected below.
  int level = door.host->Run([] {
    DoorReadKey();
    dos::Halt(-1 & 0xFF);
  });
  EXPECT_EQ(level, 0);
  // {SECONDS} is filled in before the cursor is moved back: the finished text is 30 characters
  // long, hence ESC[30D, where the text as written in the file has 37. Position 0 means nothing
  // was sent ahead of the warning.
  EXPECT_EQ(port.sent.find("\x1b[1A\x07\x07Still there? 60 seconds to go.\x1b[1B\x1b[30D"), 0u)
      << port.sent;
  // This text has no places for the time and date, so the kit adds them at its end, joined by " on
  // ".
  EXPECT_NE(port.sent.find("\x1b[0;37mGone idle at 17:47:59 on Sunday"), std::string::npos)
      << port.sent;
  EXPECT_EQ(DoorText(TextShellBack), "Thnx for waiting.");  // the rest keep the kit's
}

// The inactivity end's time and date where the sysop's text puts them.
TEST(DoorTexts, InactivityEndedPlacesTimeAndDate) {
  TextsDoor door("INACTIVITY_ENDED=|07{DATE}, {TIME}: idle, goodbye.\n");
  test::TestPort port;
  door.host->Run([] {
    DoorReadKey();
    dos::Halt(0);
  });
  EXPECT_NE(port.sent.find("\x1b[0;37mSunday"), std::string::npos) << port.sent;
  EXPECT_NE(port.sent.find(", 17:47:59: idle, goodbye."), std::string::npos) << port.sent;
  // A text that places {TIME} or {DATE} itself must not get the kit's own ending as well.
  EXPECT_EQ(port.sent.find(" on Sunday"), std::string::npos) << port.sent;
}

TEST(DoorTexts, BadLinesAreToldAndTheGoodOnesTaken) {
  struct {
    const char* name;
    // A std::string because the too_long text is built at run time: 256 characters, one more than
    // the limit of 255.
    std::string file;
    const char* told;
  } const cases[] = {
      {"unknown_name", "SHELL_BACK=Welcome back!\nSHELL_GONE=x\n", "line 2: no NAME=text"},
      {"no_equals", "SHELL_BACK=Welcome back!\nSHELL_LEFT\n", "line 2: no NAME=text"},
      {"too_long", "SHELL_BACK=Welcome back!\nTHROWN_OUT=" + std::string(256, 'x') + "\n",
       "line 2: longer than 255 characters"},
      {"odd_carets_on_the_bar", "SHELL_BACK=Welcome back!\nBAR_ALT_1= [^C^]^hat\n",
       "line 2: an odd number of ^"},
      {"not_in_code_page_437", "SHELL_BACK=Welcome back!\nMORE_PROMPT=5 \u20ac?\n",
       "line 2: a character code page 437 does not have"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextsDoor door(c.file);
    EXPECT_NE(door.host->display.err.find(std::string("TAMRIX_TEXTS: C:\\TEXTS.TXT: ") + c.told),
              std::string::npos)
        << door.host->display.err;
    EXPECT_EQ(DoorText(TextShellBack), "Welcome back!");
    // Matters for the too_long case, the one that sets THROWN_OUT: an overlong text is dropped
    // whole, not cut to 255, and the kit's own stays.
    EXPECT_EQ(DoorText(TextThrownOut), "The Sysop is throwing you out of the door!");
  }
  // A texts file that cannot be opened is reported by its path, without a line number, and the
  // kit's texts all remain in use.
  test::TestHost host({"QRBPAGER.EXE"}, {"TAMRIX_TEXTS=C:\\NONE.TXT"});
  InitializeModules();
  EXPECT_NE(host.display.err.find("TAMRIX_TEXTS: C:\\NONE.TXT: "), std::string::npos);
  EXPECT_EQ(DoorText(TextShellBack), "Thnx for waiting.");
}

// A file from DOS is code page 437 byte for byte; one written on Linux is UTF-8,
// each character shown as its code page 437 glyph.
TEST(DoorTexts, CodePage437AndUtf8FilesAreBothReadAsMeant) {
  // The DOS and UTF-8 files must give the same bytes: \x81 for the u with two dots and \xb0 for
  // the light shade. The literals are split after \x81 because the letters "de" are hex digits and
  // would be taken into the escape. A leading EF BB BF mark is not part of the first name.
  const struct {
    const char* name;
    std::string file, text;
  } cases[] = {
      {"code_page_437",
       "MORE_PROMPT=M\x81"
       "de? \xb0\n",
       "M\x81"
       "de? \xb0"},
      {"utf8",
       "MORE_PROMPT=M\u00fc"
       "de? \u2591\n",
       "M\x81"
       "de? \xb0"},
      {"utf8_marked", "\xEF\xBB\xBFMORE_PROMPT=\u00fc\n", "\x81"},
      {"ascii_marked", "\xEF\xBB\xBFMORE_PROMPT=ok\n", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextsDoor door(c.file);
    EXPECT_EQ(door.host->display.err, "");
    EXPECT_EQ(DoorText(TextMorePrompt), c.text);
  }
}

// The shell's run: the environment it was given.
class ShellSeen : public dos::HostProcesses {
 public:
  // Starts nothing and returns a default result; the environment is copied so it can be read after
  // the call.
  dos::ChildResult Run(const dos::ChildRequest& request) override {
    env = request.env;
    return {};
  }
  std::vector<std::string> env;
};
// Global because the cases' functions are plain pointers, and a lambda that captures cannot become
// one.
ShellSeen shell_seen;

// Returns the top two screen rows at full width with | between them, so an expected text that
// starts with | is pinned to the start of the second row. Colours are not read: a ^ pair shows
// here only by the carets being gone.
std::string BarRows() {
  const pc::TextVideo& v = pc::TheMachine().video;
  std::string rows;
  for (int row = 0; row < 2; ++row) {
    if (row == 1) rows += '|';
    for (int c = 0; c < v.columns(); ++c) rows += static_cast<char>(v.Char(row, c));
  }
  return rows;
}

// Each text the sysop replaced, where the kit shows it: on the caller's line, on
// the sysop's console (standard output) or on the status bar.
TEST(DoorTexts, EveryTextIsTheSysopsWhereTheKitShowsIt) {
  enum Where { kSent, kOut, kBar };
  struct {
    const char* name;
    std::string file;
    void (*show)();
    Where where;
    std::string seen;
  } const cases[] = {
      {"more_prompt", "MORE_PROMPT=Weiter [J/n] >\n",
       [] {
         DoorSession.DropFile.SetScreenLength(2);
         // The key is waiting before the display starts, so the prompt is answered at once and the
         // second line follows.
         test::CurrentTestPort()->Receive(" ");
         DisplayFile("C:\\F", true);
       },
       kSent, "1\r\n\x1b[sWeiter [J/n] >\x1b[u2\r\n"},
      {"no_carrier", "NO_CARRIER=Aufgelegt, Stufe 99.\n",
       [] {
         test::CurrentTestPort()->carrier = false;
         DoorWrite("x");
       },
       kOut, "Aufgelegt, Stufe 99.\r\n"},
      {"port_failed", "PORT_FAILED=Kein Anschluss.\nERROR_CODE=Stufe {LEVEL}, Stufe {LEVEL}\n",
       [] {
         // Port 9 cannot be opened here, which gives level 202. {LEVEL} stands twice in the text
         // to show that each one is filled in.
         DoorSession.LocalMode = false;
         DoorSession.DropFile.SetCommPort(9);
         PortStartup();
       },
       kOut, "\r\nKein Anschluss.\a\r\nStufe 202, Stufe 202\r\n"},
      {"port_no_carrier", "PORT_NO_CARRIER=Niemand da.\nERROR_CODE=Stufe {LEVEL}\n",
       [] {
         DoorSession.LocalMode = false;
         DoorSession.DropFile.SetCommPort(1);
         PortStartup();
       },
       kOut, "\r\nNiemand da.\a\r\nStufe 99\r\n"},
      {"error_screen",
       "ERROR_TRAPPED=  * Ein Laufzeitfehler.\nERROR_NOTE_2=  zwei\nERROR_TITLE=[ FEHLER ]\n",
       [] {
         dos::Program().args.push_back("-L");  // the line is bound, the host files missing
         KitStartup();
         test::CurrentTestPort()->Attach();
         // Error 202 is the runtime's stack overflow, and the two numbers are the segment and
         // offset printed as 0012:3456. The title sits in a rule of 7 + 10 + 48 = 65 characters.
         dos::RunError(202, 0x0012, 0x3456);
       },
       kSent,
       "  * Ein Laufzeitfehler.\r\n\r\n"
       "  This is NOT a TAMRIX error, TAMRIX is just reporting the error so\r\n"
       "  zwei\r\n"
       "  let an error in a door ruine your bbs.\r\n\r\n  " +
           std::string(7, '\xc4') + "[ FEHLER ]" + std::string(48, '\xc4') +
           "\r\n  FATAL ERROR: Stack overflow at 0012:3456\r\n"},
      {"help", "HELP_TITLE= Schalter f\u00fcr alle T\u00fcren\nHELP_Q= -Q  Leise\n",
       [] { ShowSwitchHelp(); }, kOut,
       "\r\n Schalter f\x81r alle T\x81ren\r\n\r\n\r\n -A  Force no ANSI color switch\r\n"
       " -C  Force no carrier checking switch\r\n"
       " -D  Force no direct screen writes switch\r\n"
       " -L  Force local mode switch\r\n"
       " -I  Force internal ansi emulation switch\r\n"
       " -N  Node number switch\r\n"
       " -T  Time limit override switch\r\n"
       " -Q  Leise\r\n"
       " -?  This help screen switch\r\n\r\n\xc4"},
      {"help_box", "HELP_BOX=[ {DOOR} unter Linux ]\n", [] { ShowSwitchHelp(); }, kOut,
       "\xc4[ " + host::Identity().title + " unter Linux ]\xc4"},
      {"switch_error",
       "SWITCH_ABORTED=Abbruch.\nSWITCH_ERROR=FEHLER Nr. {NUMBER}:\nSWITCH_NODE=Knoten 0..9\n"
       "SWITCH_HINT=Hilfe: -?\n",
       [] { SwitchError(2, Text()); }, kOut,
       "\r\nAbbruch.\r\nFEHLER Nr. 2: Knoten 0..9\r\n\r\nHilfe: -?\r\n\r\n"},
      {"switch_unknown", "SWITCH_UNKNOWN=Was ist das?\n", [] { SwitchError(1, Text()); }, kOut,
       "ERROR #1 Was ist das?\r\n"},
      {"bar_alt", "BAR_ALT_1= Alt: [^C^]hatten\nBAR_ALT_2= und so ^fort^\n",
       [] { ShowStatusPage(BarPageAltKeys); }, kBar,
       " Alt: [C]hatten" + std::string(65, ' ') + "| und so fort" + std::string(68, ' ')},
      {"bar_arrows", "BAR_ARROWS_1= [^\u2191^] Eine Minute mehr\n",
       [] { ShowStatusPage(BarPageShiftArrows); }, kBar, " [\x18] Eine Minute mehr   "},
      {"bar_shift", "BAR_SHIFT_2= [^Entf^] L\u00f6schen\n",
       [] { ShowStatusPage(BarPageShiftEdit); }, kBar, "| [Entf] L\x94schen  "},
      {"bar_keys", "BAR_KEYS_1= [^F1^] Anrufer\n", [] { ShowStatusPage(BarPageFunctionKeys); },
       kBar, " [F1] Anrufer   "},
      {"type_file", "TYPE_FILE=[ ^Datei?^ ]\n",
       [] {
         // Esc is already waiting, so the prompt ends without a file name. The row is still 80
         // wide: 1 + 34 + 10 + 34 + 1, the carets taking no room.
         pc::TheMachine().keyboard.Press(27, 1, 0);
         TypeFilePrompt();
       },
       kBar, " " + std::string(34, '\xc4') + "[ Datei? ]" + std::string(34, '\xc4') + " |"},
      {"shell_prompt",
       "SHELL_PROMPT=EXIT f\u00fchrt zur\u00fcck$_$p$g\nSHELL_LEFT=Bin gleich da.\n",
       [] {
         dos::SetEnvironment({"COMSPEC=C:\\COMMAND.COM"});
         // Stands in for the real shell during this one key, and is detached again before the case
         // ends so that later cases do not meet it.
         dos::AttachProcesses(&shell_seen);
         HandleSysopKey(keys::kAltJ, true);
         dos::AttachProcesses(nullptr);
         // The prompt reaches only the shell's environment, so it is written to the caller's line
         // to be compared there. Its $ codes must arrive unchanged.
         for (const std::string& e : shell_seen.env)
           if (e.rfind("PROMPT=", 0) == 0) DoorWrite(e);
       },
       kSent,
       "Bin gleich da.Thnx for waiting.PROMPT=EXIT f\x81hrt zur\x81"
       "ck$_$p$g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextsDoor door(c.file);
    // Nothing reported means every line was accepted, so a text missing below was not shown rather
    // than refused.
    EXPECT_EQ(door.host->display.err, "");
    // A new port for each case, made once the kit is initialized, so port.sent holds this case's
    // output alone.
    test::TestPort port;
    door.host->Run(c.show);
    const std::string seen = c.where == kSent  ? port.sent
                             : c.where == kOut ? door.host->out()
                                               : BarRows();
    // Looks for a part of the output, since most cases check one text among others the kit writes
    // around it.
    EXPECT_NE(seen.find(c.seen), std::string::npos) << seen;
  }
}

}  // namespace
