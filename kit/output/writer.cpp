#include "kit/output/writer.h"

#include <algorithm>
#include <string>

#include "comm/port_ops.h"
#include "comm/timers.h"
#include "kit/console/hot_keys.h"
#include "kit/output/ansi_emulator.h"
#include "kit/output/color_codes.h"
#include "kit/output/macros.h"
#include "kit/session/door_session.h"
#include "kit/session/door_texts.h"
#include "platform/dos/program.h"
#include "platform/dos/standard_io.h"
#include "platform/pc/machine.h"

namespace {

// Where the caller's copy stands between escape sequences, as a terminal parses it. A
// hot key's own output goes out only where this says the last sequence is whole;
// elsewhere it would land inside one and the caller would see its tail as text.
struct CallerStream {
  enum : uint8_t { kText, kEscape, kEscapeMore, kCsi };
  uint8_t state = kText;

  void Feed(uint8_t c) {
    if (c == 0x1B) {  // an ESC starts over, inside a sequence too
      state = kEscape;
      return;
    }
    switch (state) {
      case kEscape:
        state = c == '[' ? kCsi : (c >= 0x20 && c <= 0x2F) ? kEscapeMore : kText;
        break;
      case kEscapeMore:
        if (c >= 0x30 && c <= 0x7E) state = kText;
        break;
      case kCsi:  // control characters inside act and leave the sequence open
        if (c >= 0x40 && c <= 0x7E) state = kText;
        break;
      default:
        break;
    }
  }
  bool Whole() const { return state == kText; }
};

CallerStream caller_stream;
bool taking_keys = false;  // a hot key's own writes are going out
bool key_held = false;     // a hot key waits for the caller's copy to reach a boundary

void Write(Text& text, bool line_end);
void RemoveBells(Text& text);
void EmulateLocally(const Text& text);

// The end of the piece of `text` from `from` on that leaves both screens at a boundary:
// one whole sequence (or the rest of one begun earlier), or a run of characters.
size_t PieceEnd(const Text& text, size_t from) {
  CallerStream s = caller_stream;
  size_t i = from;
  bool in_sequence = !s.Whole() || text.byte(i) == 0x1B;
  while (i < text.size()) {
    if (!in_sequence && text.byte(i) == 0x1B) break;
    s.Feed(text.byte(i++));
    if (in_sequence && s.Whole()) break;
  }
  return i;
}

}  // namespace

void CheckCarrier() {
  if (!DoorSession.CarrierCheck || DoorSession.Port == nullptr) return;
  if (CarrierDetect(DoorSession.Port)) return;
  dos::StdWriteLn(DoorText(TextNoCarrier));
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

namespace {

// The length of the next piece of `rest` that fits a Text: cut after a space or a
// line end where one is near, and never inside a "|07", "@X1F" or "@MACRO@" code.
size_t PieceLength(std::string_view rest) {
  if (rest.size() <= Text::kMax) return rest.size();
  size_t cut = Text::kMax;
  size_t gap = rest.find_last_of(" \n", cut - 1);
  if (gap != std::string_view::npos && gap + 1 >= cut - 32) return gap + 1;
  // Codes are shorter than the window: the first code mark in it starts any code
  // the cut would split.
  constexpr size_t kWindow = 16;
  size_t code = rest.find_first_of("|@", cut - kWindow);
  return code < cut ? code : cut;
}

}  // namespace

void DoorWriteAll(std::string_view text) {
  while (!text.empty()) {
    size_t n = PieceLength(text);
    DoorWrite(Text(text.substr(0, n)));
    text.remove_prefix(n);
  }
}

void DoorWriteAllLn(std::string_view text) {
  DoorWriteAll(text);
  DoorNewLine();
}

void DoorWriteAllAsIs(std::string_view text) {
  while (!text.empty()) {
    size_t n = std::min(text.size(), Text::kMax);
    DoorWriteAsIs(Text(text.substr(0, n)));
    text.remove_prefix(n);
  }
}

void LocalWrite(Text& text) {
  RemoveBells(text);
  EmulateLocally(text);
}

namespace {

void RemoveBells(Text& text) {
  if (!DoorSession.QuietMode) return;
  for (size_t i = text.size(); i-- > 0;)
    if (text[i] == 7) text.erase(i, 1);
}

void EmulateLocally(const Text& text) {
  pc::TheMachine().console.direct_video = DoorSession.DirectScreenWrites;
  EmulateText(text);
}

// Keys whose work shows on neither the caller's screen nor the door's text window (the
// status bar, the drop file's marks, the speaker, the hang-up): they may be taken with
// the caller's copy behind the local one, so a stuck line can still be hung up.
bool LeavesTheScreensAlone(KeyCode key) {
  if (key >= keys::kF1 && key <= keys::kF10) return true;
  switch (key) {
    case keys::kIns:
    case keys::kDel:
    case keys::kPgUp:
    case keys::kPgDn:
    case keys::kUp:
    case keys::kDown:
    case keys::kRight:
    case keys::kLeft:
    case keys::kAltH:
      return true;
    default:
      return false;
  }
}

// The sysop's hot key waiting at the head of the keyboard buffer, taken when `anywhere`
// or when it leaves the screens alone; otherwise it stays there for the next boundary.
// Peeked, so other keys stay for the key wait.
bool OfferHotKey(bool anywhere) {
  if (taking_keys || DoorSession.SysopKeysOff) {
    key_held = false;
    return false;
  }
  pc::Registers r;
  r.set_ah(0x01);
  pc::TheMachine().cpu.Intr(0x16, r);
  if (r.zero) {
    key_held = false;
    return false;
  }
  KeyCode key = r.al() == 0 ? MapScanCode(r.ah()) : 0;
  if (!IsSysopKey(key, true)) {
    key_held = false;
    return false;
  }
  if (!anywhere && !LeavesTheScreensAlone(key)) {
    key_held = true;
    return false;
  }
  key_held = false;
  struct Taking {  // also when the key ends the program
    Taking() { taking_keys = true; }
    ~Taking() { taking_keys = false; }
  } taking;
  ReadLocalKey();
  HandleSysopKey(key, true);
  return true;
}

// The line takes nothing: a caller whose window stays full, or a line that went
// dead without losing its carrier. Left waiting for good it would hold the node, so
// a line that takes nothing for as long as the caller may be idle ends the call
// as a lost caller. Meanwhile the sysop's hot keys and a break (SIGTERM) are taken
// as in the key wait; at a boundary any of them (`anywhere`), else only those that
// leave the screens alone. The hot key's own writes wait here without taking more keys.
void WaitForRoom(PortRecord* port, bool anywhere) {
  EventTimer stuck;
  StartTimerSeconds(stuck, DoorSession.InactivityTimeout);
  while (!PortDriverTable.TransmitReady(port)) {
    GiveUpTimeSlice();
    CheckCarrier();
    pc::TheMachine().console.CheckBreak();
    if (OfferHotKey(anywhere)) StartTimerSeconds(stuck, DoorSession.InactivityTimeout);
    if (ElapsedSeconds(stuck) >= DoorSession.InactivityTimeout) {
      dos::StdWriteLn(DoorText(TextNoCarrier));
      dos::Halt(99);
    }
  }
}

void Write(Text& text, bool line_end) {
  CheckCarrier();
  // Each pass runs only when its trigger is in the text, so plain texts go straight out.
  if (DoorSession.PipeCodesOn && text.contains('|')) ExpandPipeCodes(text);
  if (DoorSession.MacroCodesOn && text.contains('@')) ExpandMacros(text);
  if (DoorSession.ColorCodesOn && text.contains('@')) ExpandColorCodes(text);
  if (line_end) text += "\r\n";
  // With no port open there is nobody to send to.
  if (DoorSession.LocalMode || DoorSession.Port == nullptr) {
    LocalWrite(text);
    return;
  }
  RemoveBells(text);
  // Piece by piece, the local screen first: a hot key taken between two pieces
  // follows the same bytes on both screens.
  PortRecord* port = DoorSession.Port;
  for (size_t i = 0; i < text.size();) {
    if (caller_stream.Whole() && AnsiEmulator.state == 0) {
      if (key_held) OfferHotKey(true);  // one that came while the caller's copy was behind
      if (!PortDriverTable.TransmitReady(port)) WaitForRoom(port, true);
    }
    size_t end = PieceEnd(text, i);
    EmulateLocally(i == 0 && end == text.size() ? text : text.substr(i, end - i));
    for (; i < end; ++i) RemoteWriteChar(text.byte(i));
  }
  if (key_held && caller_stream.Whole() && AnsiEmulator.state == 0) OfferHotKey(true);
}

}  // namespace

void RemoteWriteChar(uint8_t c) {
  PortRecord* port = DoorSession.Port;
  if (!PortDriverTable.TransmitReady(port)) WaitForRoom(port, false);
  PortDriverTable.WriteChar(port, c);
  caller_stream.Feed(c);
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
