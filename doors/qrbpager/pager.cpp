/*
 * Runs one page to the sysop, from the intro to the credits, and files a record of it. PagerBody
 * opens the record with BeginPage, shows the intro, lets PagerScreen take the reason and fill the
 * bar, and halts after the credits. The record is completed in PagerExit, an exit procedure, which
 * is why Reason and ThisPage live outside the functions that fill them. BeginPage needs a session
 * that already knows its caller and node.
 */
#include "doors/qrbpager/pager.h"

#include <cstdio>
#include <string>

#include "kit/console/file_display.h"
#include "kit/console/line_editor.h"
#include "kit/console/status_bar.h"
#include "kit/foreign/foreign_host.h"
#include "kit/kit_startup.h"
#include "kit/output/color_codes.h"
#include "kit/output/text_builders.h"
#include "kit/output/writer.h"
#include "kit/session/door_session.h"
#include "platform/dos/date_time.h"
#include "platform/dos/program.h"
#include "platform/pc/machine.h"

// Filled by the line input in PagerScreen and read again by PagerExit; it is still empty when the
// door ends during the intro.
Text Reason;

namespace {

// The page as the machine's records keep it, written on the way out whatever ends
// the door: the pager's own end, the caller gone, a timeout or a sysop's key.
struct PageInProgress {
  pc::PageRecord record;
  bool ran_out = false;  // the tone and the Pageometer went through
};
PageInProgress ThisPage;
// The exit procedure that was in place before BeginPage installed PagerExit.
dos::ExitProcedure SavedPagerExit = nullptr;

const char kTitle[] = " QRB pAGER v2.o fOR pC-eXPRESS by pekko of GLOBRUNE!    ";
const char kBlock = static_cast<char>(219);

// The logo in our own seven-row block font; "#" is a block.
const char* const kPagerLogo[7] = {
    " ###  ####  ####     ####   ###   ###  ##### #### ",
    "#   # #   # #   #    #   # #   # #   # #     #   #",
    "#   # #   # #   #    #   # #   # #     #     #   #",
    "#   # ####  ####     ####  ##### # ### ####  #### ",
    "# # # # #   #   #    #     #   # #   # #     # #  ",
    "#  #  #  #  #   #    #     #   # #   # #     #  # ",
    " ## # #   # ####     #     #   #  ###  ##### #   #",
};

const char* const kCreditsLogo[7] = {
    " ###  ####  ####      ###  #      ###  ####  ####  #   # #   # #####",
    "#   # #   # #   #    #   # #     #   # #   # #   # #   # ##  # #    ",
    "#   # #   # #   #    #     #     #   # #   # #   # #   # # # # #    ",
    "#   # ####  ####     # ### #     #   # ####  ####  #   # #  ## #### ",
    "# # # # #   #   #    #   # #     #   # #   # # #   #   # #   # #    ",
    "#  #  #  #  #   #    #   # #     #   # #   # #  #  #   # #   # #    ",
    " ## # #   # ####      ###  #####  ###  ####  #   #  ###  #   # #####",
};

// A row of art: "#" becomes `block`, blanks become `blank`.
Text Art(const char* pattern, char block, char blank) {
  // One character comes out for each one in the pattern, so a 50-character logo row still fills 50
  // columns.
  Text t;
  for (const char* p = pattern; *p; ++p) t += *p == '#' ? block : blank;
  return t;
}

void SetTitle() {
  DoorSession.DoorTitle = " " + CenterText(kTitle, 84, ' ');
  ShowStatusPage(BarPageAbout);
}

// Frame sides at columns 9 and 73 around `inside` (columns 10..72, 63 wide).
Text Framed(const Text& inside) {
  return "        @X08|" + inside + "@X08|";
}

void PagerScreen() {
  SetTitle();
  SetBackground(0);
  SetForeground(8);
  ClearScreen();

  const Text blank63 = Text::Of(' ', 63);
  const Text blocks36 = Text::Of(kBlock, 36);
  DoorWriteLn("");
  // The logo stands in columns 13 to 62; on the frame's top edge its blanks are the edge.
  DoorWriteLn("            @X04" + PadText(Art(kPagerLogo[0], kBlock, ' '), 61, ' '));
  // Eight blanks put the corner in column 9; three dashes reach column 12, the logo's 50
  // characters column 62 and ten dashes column 72, so the right corner lands in 73 like the sides
  // below.
  DoorWriteLn("        @X08.---@X04" + Art(kPagerLogo[1], kBlock, '-') + "@X08" +
              Text::Of('-', 10) + ".");
  static const char* const colours[5] = {"@X0C", "@X08", "@X08", "@X07", "@X07"};
  // Logo rows 0 and 1 are drawn above, so r + 2 takes rows 2 to 6. Three blanks and 60 padded
  // characters make the 63 columns Framed needs.
  for (int r = 0; r < 5; ++r)
    DoorWriteLn(
        Framed(Text("   ") + colours[r] + PadText(Art(kPagerLogo[r + 2], kBlock, ' '), 60, ' ')));
  DoorWriteLn(Framed(blank63));
  // Ten blanks and the 7 characters of the label fill columns 10 to 26, so the blocks start in
  // column 27. The Pageometer's 6 + 11 come to the same.
  DoorWriteLn(Framed("          @X07Reason:" + blocks36 + Text::Of(' ', 10)));
  DoorWriteLn(Framed(blank63));
  DoorWriteLn(Framed("      @X07Pageometer:@X03" + blocks36 + Text::Of(' ', 10)));
  DoorWriteLn(Framed(blank63));
  DoorWriteLn("        @X08`" + Text::Of('-', 63) + static_cast<char>(239));
  DoorWriteLn("");

  pc::Machine& m = pc::TheMachine();
  // Column 27 is where the blocks start, row 10 holds the reason and row 12 the Pageometer. A line
  // added to the drawing above them must move both positions.
  CursorTo(27, 10);
  SetForeground(8);
  SetBackground(3);
  m.status.SetActivity("waiting for the reason");
  DoorLineInput(Reason, 36, false, false, ' ');

  CursorTo(27, 12);
  SetForeground(12);
  m.status.SetActivity("paging");
  m.status.Page(Reason);
  m.speaker.Sound(1500);
  m.Delay(1'000'000);
  DoorWrite(Text::Of(kBlock));
  // The first block and these 35 make 36, just covering the blocks drawn on the screen.
  for (int i = 0; i < 35; ++i) {
    m.Delay(100'000);
    DoorWrite(Text::Of(kBlock));
  }
  m.speaker.Sound(1500);
  m.Delay(1'000'000);
  m.Delay(100'000);
  m.speaker.NoSound();
  // Set after the last wait, so that a door ended while the bar fills or the tone sounds is not
  // recorded as having run out.
  ThisPage.ran_out = true;
}

void CreditsScreen() {
  pc::TheMachine().status.SetActivity("showing the credits");
  ClearScreen();
  DoorWriteLn(Text::Of(' ', 26));
  SetForeground(7);
  DoorWriteLn("                   QRB bRiNGS yOU tHiS eXCELLENT pAGER!.. ");
  SetForeground(8);
  for (const char* row : kCreditsLogo) DoorWriteLn(PadText(Art(row, '\xB2', ' '), 69, ' '));
  SetForeground(7);
  DoorWriteLn("                             Coding: pekko^qrb                       ");
  SetForeground(7);
  DoorWriteLn("");
}

std::string Now() {
  dos::Date d = dos::GetDate();
  dos::Time t = dos::GetTime();
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, t.hour,
                t.minute, t.second);
  return text;
}

void PagerExit() {
  // Put back before anything else, so that the exit chain goes on with the earlier procedure
  // instead of returning here.
  dos::Program().exit_proc = SavedPagerExit;
  pc::DoorStatus& status = pc::TheMachine().status;
  pc::PageRecord& r = ThisPage.record;
  r.reason = std::string(Reason.view());
  int level = dos::Program().exit_code;
  // The order decides when several hold: a chat during a page that also ran to its end is recorded
  // as "sysop chatted", and a caller lost during the credits as "pager ran out".
  if (status.chats() > 0)
    r.ending = "sysop chatted";
  else if (ThisPage.ran_out)
    r.ending = "pager ran out";
  else if (level == 99)
    r.ending = "caller hung up";
  else
    r.ending = "door ended with level " + std::to_string(level);
  status.RecordPage(r);
}

void BeginPage() {
  ThisPage = PageInProgress{};
  ThisPage.record.time = Now();
  ThisPage.record.node = NodeServed();
  ThisPage.record.caller = std::string(DoorSession.DropFile.UserName().view());
  // Saved before PagerExit is installed; the other way round, PagerExit would restore itself.
  SavedPagerExit = dos::Program().exit_proc;
  dos::Program().exit_proc = PagerExit;
}

}  // namespace

Text PagerTitle() {
  return " " + CenterText(kTitle, 84, ' ');
}

// With an empty folder the first test settles it, and DisplayFile gets plain DEMO whether or not
// such a file exists.
void ShowIntro(const Text& installed_intro) {
  // An installed door is started in the host's folder, not in its own: without a
  // DEMO there, it shows the screens it was installed with.
  if (installed_intro.empty() || FileExists("DEMO") || FileExists("DEMO.ANS") ||
      FileExists("DEMO.ASC"))
    DisplayFile("DEMO", false);
  else
    DisplayFile(installed_intro + "DEMO", false);
}

void PagerMain(const Text& installed_intro) {
  Reason.clear();
  KitStartup();
  // Consoles attached from elsewhere find the door by its node.
  pc::TheMachine().status.Announce(NodeServed(), DoorSession.DropFile.UserName());
  PagerBody(installed_intro);
}

// Expects the kit to be started. It clears Reason itself because it can be entered without
// PagerMain, and it ends in a halt, so a caller should put nothing after it.
void PagerBody(const Text& installed_intro) {
  Reason.clear();
  BeginPage();
  pc::TheMachine().status.SetActivity("starting");
  SetTitle();
  ClearScreen();
  DoorNewLine();
  ShowIntro(installed_intro);
  DoorNewLine();
  // Set after the intro, so DEMO is shown under the session's own setting, while the screens that
  // follow depend on cursor positions and colours.
  DoorSession.AnsiOn = true;
  PagerScreen();
  CreditsScreen();
  // Ending by Halt rather than by returning sends the normal end through PagerExit too.
  dos::Halt(0);
}
