#include "kit/output/writer.h"

#include <string>

#include "comm/port_ops.h"
#include "kit/output/color_codes.h"
#include "kit/session/door_session.h"
#include "platform/dos/program.h"
#include "platform/dos/standard_io.h"
#include "platform/pc/machine.h"

void GiveUpTimeSlice() {
  pc::Registers r;
  r.ax = 0x1000;
  pc::TheMachine().cpu.Intr(0x15, r);
  r.ax = 0x1680;
  pc::TheMachine().cpu.Intr(0x2F, r);
}

void RemoteWriteChar(uint8_t ch) {
  while (!PortDriverTable.TransmitReady(DoorSession.Port)) GiveUpTimeSlice();
  PortDriverTable.WriteChar(DoorSession.Port, ch);
}

void LocalWrite(Text& text) {
  if (DoorSession.QuietMode)
    for (size_t i = text.size(); i-- > 0;)
      if (text[i] == 7) text.erase(i, 1);
  pc::TheMachine().console.Write(text);
}

namespace {

void WritePath(const Text& text, bool line_end) {
  Text t = text;
  if (DoorSession.CarrierCheck && !CarrierDetect(DoorSession.Port)) {
    dos::StdWriteLn("No carrier..., Exiting with error level 99.");
    dos::Halt(99);
  }
  if (line_end) t += "\r\n";
  LocalWrite(t);
  if (!DoorSession.LocalMode)
    for (size_t i = 0; i < t.size(); ++i) RemoteWriteChar(t.byte(i));
}

}  // namespace

void DoorWrite(const Text& text) {
  WritePath(text, false);
}
void DoorWriteLn(const Text& text) {
  WritePath(text, true);
}
void DoorNewLine() {
  DoorWrite("\r\n");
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
void SetColors(uint8_t foreground, uint8_t background) {
  if (!DoorSession.AnsiOn) return;
  DoorWrite(AnsiForeground(foreground) + "m" + AnsiBackground(background) + "m");
}
void SetForeground(uint8_t colour) {
  if (DoorSession.AnsiOn) DoorWrite(AnsiForeground(colour) + "m");
}
void SetBackground(uint8_t colour) {
  if (DoorSession.AnsiOn) DoorWrite(AnsiBackground(colour) + "m");
}
