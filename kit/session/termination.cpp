#include "kit/session/termination.h"

#include <string>

#include "comm/modem.h"
#include "comm/port_ops.h"
#include "kit/console/status_bar.h"
#include "kit/output/color_codes.h"
#include "kit/output/writer.h"
#include "kit/session/call_log.h"
#include "kit/session/door_hooks.h"
#include "kit/session/door_session.h"
#include "kit/session/door_texts.h"
#include "kit/session/host_files.h"
#include "kit/session/shared_text.h"
#include "platform/dos/standard_io.h"
#include "platform/pc/machine.h"

// The exit procedure that KitExitHandler puts back as its first step; null until one is stored.
dos::ExitProcedure SavedExitProc = nullptr;

// Classes the number by range, so 103 is an I/O error. 0 and 250 to 255 lie outside the ranges and
// get the last text.
const char* ErrorCategory(uint8_t n) {
  if (n >= 1 && n <= 99) return "DOS ERROR";
  if (n >= 100 && n <= 149) return "I/O ERROR";
  if (n >= 150 && n <= 199) return "CRITICAL ERROR";
  if (n >= 200 && n <= 249) return "FATAL ERROR";
  return "UNKNOWN ERROR";
}

// Numbers without a text of their own share the default, even where ErrorCategory knows their
// range: 18 is still a "DOS ERROR".
const char* ErrorText(uint8_t n) {
  switch (n) {
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 6:
      return "Bad file handle";
    case 12:
      return "Bad file access code";
    case 15:
      return "Bad drive number";
    case 16:
      return "Can't remove current dir";
    case 17:
      return "Can't rename across drives";
    case 100:
      return "Disk read error, read past eof on Typed File";
    case 101:
      return "Disk write error";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Bad numeric format";
    case 150:
      return "Disk is write-protected";
    case 151:
      return "Unknown diskette unit";
    case 152:
      return "Drive not ready";
    case 153:
      return "Unknown command";
    case 154:
      return "CRC error in data";
    case 155:
      return "Bad drive request structure length";
    case 156:
      return "Disk seek error";
    case 157:
      return "Unknown diskette type";
    case 158:
      return "Sector not found";
    case 159:
      return "Printer out of paper";
    case 160:
      return "Device write fault";
    case 161:
      return "Device read fault";
    case 162:
      return "Hardware failure";
    case 200:
      return "Division by zero";
    case 201:
      return "Range check";
    case 202:
      return "Stack overflow";
    case 203:
      return "Heap overflow (Not enough memory to run)";
    case 204:
      return "Bad pointer operation";
    case 205:
      return "Floating point overflow";
    case 206:
      return "Floating point underflow";
    case 207:
      return "Bad floating point operation";
    default:
      return "Unkown.";
  }
}

// Only the number is passed in; the address comes from the program state. 200 gives "FATAL ERROR:
// Division by zero at" and then segment and offset.
Text ErrorLineText(uint8_t number) {
  const dos::ProgramState& p = dos::Program();
  return Text("  ") + ErrorCategory(number) + ": " + ErrorText(number) + " at " +
         HexWord(p.error_seg) + ":" + HexWord(p.error_ofs);
}

void ErrorLine(uint8_t number) {
  DoorWriteLn(ErrorLineText(number));
}

namespace {

void ShowErrorScreen() {
  // The lines are also the door's last words: a sysop's terminal leaves the door's
  // screen at the end, and the error would be gone with it.
  std::string words;
  auto line = [&words](const Text& text) {
    DoorWriteLn(text);
    words.append(text.view());
    words += "\r\n";
  };
  auto blank = [&words] {
    DoorNewLine();
    words += "\r\n";
  };
  SetColors(7, 0);
  ClearScreen();
  DoorNewLine();
  DoorNewLine();
  DoorNewLine();
  line(DoorText(TextErrorTrapped));
  blank();
  line(DoorText(TextErrorNote1));
  line(DoorText(TextErrorNote2));
  line(DoorText(TextErrorNote3));
  blank();
  // The title in the rule, which is as long as the rule below it.
  const Text& title = DoorText(TextErrorTitle);
  line("  " + Text::Of('\xC4', 7) + title +
       Text::Of('\xC4', title.size() < 58 ? 58 - title.size() : 0));
  line(ErrorLineText(static_cast<uint8_t>(dos::Program().exit_code)));
  line("  " + Text::Of('\xC4', 65));
  DoorNewLine();
  dos::ProgramState& p = dos::Program();
  p.exit_code = 0;
  p.error_set = false;
  DoorNewLine();
  dos::StdWriteAfterScreen(words);
}

}  // namespace

void KitExitHandler() {
  // The door's hook runs once, with this handler back on the chain: a hook that
  // ends the program itself (a lost carrier while it writes) still has the host
  // files written back and the line let go.
  if (DoorHook hook = DoorHooks.BeforeExit) {
    DoorHooks.BeforeExit = nullptr;
    dos::Program().exit_proc = KitExitHandler;
    hook();
  }
  dos::Program().exit_proc = SavedExitProc;
  DoorLogEnd(dos::Program().exit_code);
  SaveHostFiles();
  ShareMode = kPlatformShareMode;

  if (DoorSession.ShowErrorScreen && dos::Program().error_set) ShowErrorScreen();

  if (!DoorSession.LocalMode) {
    if (DoorSession.Port) {
      if (CarrierDetect(DoorSession.Port) && !TransmitterEmpty(DoorSession.Port)) {
        DrainOutput(DoorSession.Port, 10);
        // Ten ticks hold little of a slow line: the rest of the buffer and the byte in
        // the UART's registers still go while the line takes them. A resident FOSSIL
        // driver goes on sending by itself.
        if (DoorSession.UsesUart) WaitForTransmitter(DoorSession.Port, 10);
      }
      FlushInput(DoorSession.Port);
      PortDriverTable.ReleasePort(DoorSession.Port);
      DoorSession.CarrierCheck = false;
    }
    if (DoorSession.Modem) DoneModem(DoorSession.Modem);
  }

  pc::Machine& m = pc::TheMachine();
  if (m.video.mode() != DoorSession.StartVideoMode || m.video.rows() != 25)
    m.console.TextMode(DoorSession.StartVideoMode);
  m.console.text_attr = DoorSession.StartTextAttr;
  m.Present();
  ShowCursor();
}

void HangUpAndExit() {
  if (!DoorSession.LocalMode) {
    // The caller reads the last words before the line drops.
    if (DoorSession.Port) WaitForTransmitter(DoorSession.Port, 10);
    ModemHangUp(DoorSession.Modem, 0, true);
  }
  dos::Halt(0);
}

void DoorAbort(uint8_t level, const Text& message) {
  dos::StdWriteLn();
  dos::StdWrite(message + '\x07');
  dos::StdWriteLn();
  dos::StdWriteLn(DoorText(TextErrorCode, "LEVEL", std::to_string(level)));
  dos::Halt(level);
}
