#include "kit/output/writer.h"

#include <string>

#include "comm/port_ops.h"
#include "comm/timers.h"
#include "kit/console/hot_keys.h"
#include "kit/output/ansi_emulator.h"
#include "kit/output/color_codes.h"
#include "kit/output/macros.h"
#include "kit/session/door_session.h"
#include "platform/dos/program.h"
#include "platform/dos/standard_io.h"
#include "platform/pc/machine.h"

namespace {

void Write(Text& text, bool line_end) {
  CheckCarrier();
  // Each pass runs only when its trigger is in the text, so plain texts go straight out.
  if (DoorSession.PipeCodesOn && text.contains('|')) ExpandPipeCodes(text);
  if (DoorSession.MacroCodesOn && text.contains('@')) ExpandMacros(text);
  if (DoorSession.ColorCodesOn && text.contains('@')) ExpandColorCodes(text);
  if (line_end) text += "\r\n";
  LocalWrite(text);
  // With no port open there is nobody to send to.
  if (DoorSession.LocalMode || DoorSession.Port == nullptr) return;
  for (size_t i = 0; i < text.size(); ++i) RemoteWriteChar(text.byte(i));
}

}  // namespace

void CheckCarrier() {
  if (!DoorSession.CarrierCheck || DoorSession.Port == nullptr) return;
  if (CarrierDetect(DoorSession.Port)) return;
  dos::StdWriteLn("No carrier..., Exiting with error level 99.");
  dos::Halt(99);
}

void DoorWrite(Text text) {
  Write(text, false);
}

void DoorWriteAsIs(const Text& text) {
  DoorSessionRecord& s = DoorSession;
  bool pipe = s.PipeCodesOn, macro = s.MacroCodesOn, colour = s.ColorCodesOn;
  s.PipeCodesOn = s.MacroCodesOn = s.ColorCodesOn = false;
  DoorWrite(text);
  s.PipeCodesOn = pipe;
  s.MacroCodesOn = macro;
  s.ColorCodesOn = colour;
}

void DoorWriteLn(Text text) {
  Write(text, true);
}

void DoorNewLine() {
  DoorWrite("\r\n");
}

void LocalWrite(Text& text) {
  if (DoorSession.QuietMode) {
    for (size_t i = text.size(); i-- > 0;)
      if (text[i] == 7) text.erase(i, 1);
  }
  pc::TheMachine().console.direct_video = DoorSession.DirectScreenWrites;
  EmulateText(text);
}

namespace {

// The line takes nothing: a caller whose window stays full, or a line that went
// dead without losing its carrier. Left waiting for good it would hold the node, so
// a line that takes nothing for as long as the caller may be idle ends the call
// as a lost caller. Meanwhile the sysop's hot keys and a break (SIGTERM) are taken
// as in the key wait; the hot key's own writes wait here without taking more keys.
void WaitForRoom(PortRecord* port) {
  static bool taking_keys = false;
  EventTimer stuck;
  StartTimerSeconds(stuck, DoorSession.InactivityTimeout);
  while (!PortDriverTable.TransmitReady(port)) {
    GiveUpTimeSlice();
    CheckCarrier();
    pc::Machine& m = pc::TheMachine();
    m.console.CheckBreak();
    pc::Registers r;
    r.set_ah(0x01);  // the waiting key, left in the buffer
    m.cpu.Intr(0x16, r);
    if (!r.zero && !taking_keys && !DoorSession.SysopKeysOff) {
      KeyCode key = r.al() == 0 ? MapScanCode(r.ah()) : 0;
      if (IsSysopKey(key, true)) {
        struct Taking {  // also when the key ends the program
          Taking() { taking_keys = true; }
          ~Taking() { taking_keys = false; }
        } taking;
        ReadLocalKey();
        HandleSysopKey(key, true);
        StartTimerSeconds(stuck, DoorSession.InactivityTimeout);
      }
    }
    if (ElapsedSeconds(stuck) >= DoorSession.InactivityTimeout) {
      dos::StdWriteLn("No carrier..., Exiting with error level 99.");
      dos::Halt(99);
    }
  }
}

}  // namespace

void RemoteWriteChar(uint8_t c) {
  PortRecord* port = DoorSession.Port;
  if (!PortDriverTable.TransmitReady(port)) WaitForRoom(port);
  PortDriverTable.WriteChar(port, c);
}

void GiveUpTimeSlice() {
  pc::Cpu& cpu = pc::TheMachine().cpu;
  pc::Registers r;
  r.ax = 0x1000;
  cpu.Intr(0x15, r);
  r = pc::Registers();
  r.ax = 0x1680;
  cpu.Intr(0x2F, r);
}

void ClearScreen() {
  DoorWrite("\x1b[2J");
}

void SaveCursor() {
  DoorWrite("\x1b[s");
}

void RestoreCursor() {
  DoorWrite("\x1b[u");
}

void CursorTo(uint8_t column, uint8_t row) {
  DoorWrite("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
}
