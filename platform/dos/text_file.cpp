/*
 * Moves characters between callers and a text file's buffer, leaving the device work to the
 * operations stored in the record. OpenAs sets the mode and calls open_op; reading goes through
 * Fill, which calls transfer_op when the buffer is used up, and Write empties a full buffer the
 * same way.
 */
#include "platform/dos/text_file.h"

#include <string>

namespace dos {
namespace {

constexpr uint16_t kNotAssigned = 102;
constexpr uint16_t kNotOpen = 103;
constexpr uint16_t kNotOpenForInput = 104;
constexpr uint16_t kNotOpenForOutput = 105;

bool IsOpen(const TextFile& f) {
  return f.mode == kTextInput || f.mode == kTextOutput || f.mode == kTextInOut;
}

uint16_t OpenAs(TextFile& f, uint16_t mode) {
  // A record no device has prepared has mode 0 and is refused here.
  if (!IsOpen(f) && f.mode != kTextClosed) return kNotAssigned;
  if (IsOpen(f)) Close(f);
  f.mode = mode;
  f.buf_pos = f.buf_end = 0;
  uint16_t e = f.open_op ? f.open_op(f) : kNotAssigned;
  if (e) f.mode = kTextClosed;
  return e;
}

// Makes a character available unless the file is at its physical end.
uint16_t Fill(TextFile& f) {
  // Success does not promise a character: at the physical end the buffer stays empty, so callers
  // ask AtEnd next.
  if (f.mode != kTextInput) return kNotOpenForInput;
  if (f.buf_pos < f.buf_end) return 0;
  return f.transfer_op(f);
}

bool AtEnd(const TextFile& f) {
  return f.buf_pos >= f.buf_end || f.buffer[f.buf_pos] == kCtrlZ;
}

}  // namespace

uint16_t Reset(TextFile& f) {
  return OpenAs(f, kTextInput);
}
uint16_t Rewrite(TextFile& f) {
  return OpenAs(f, kTextOutput);
}
uint16_t Append(TextFile& f) {
  return OpenAs(f, kTextInOut);
}

uint16_t Close(TextFile& f) {
  if (!IsOpen(f)) return kNotOpen;
  uint16_t e = 0;
  if (f.mode == kTextOutput && f.buf_pos > 0) e = f.transfer_op(f);
  // Runs even when the last transfer failed; the earlier error is the one returned.
  uint16_t closed = f.close_op(f);
  f.mode = kTextClosed;
  return e ? e : closed;
}

uint16_t ReadChar(TextFile& f, char& c) {
  if (uint16_t e = Fill(f)) return e;
  if (AtEnd(f)) {
    c = kCtrlZ;
    return 0;
  }
  c = f.buffer[f.buf_pos++];
  return 0;
}

uint16_t ReadText(TextFile& f, Text& line) {
  line.clear();
  // A line longer than Text::kMax is left partly unread, and the next call goes on from there.
  while (line.size() < Text::kMax) {
    if (uint16_t e = Fill(f)) return e;
    if (AtEnd(f) || f.buffer[f.buf_pos] == '\r') break;
    line += f.buffer[f.buf_pos++];
  }
  return 0;
}

uint16_t ReadLn(TextFile& f) {
  for (;;) {
    if (uint16_t e = Fill(f)) return e;
    if (AtEnd(f)) return 0;
    if (f.buffer[f.buf_pos++] == '\r') break;
  }
  // The CR may have been the last character in the buffer, with its LF still to be fetched.
  if (uint16_t e = Fill(f)) return e;
  if (!AtEnd(f) && f.buffer[f.buf_pos] == '\n') ++f.buf_pos;
  return 0;
}

bool Eof(TextFile& f) {
  return Fill(f) != 0 || AtEnd(f);
}

bool Eoln(TextFile& f) {
  return Eof(f) || f.buffer[f.buf_pos] == '\r';
}

uint16_t Write(TextFile& f, std::string_view text) {
  if (f.mode != kTextOutput) return kNotOpenForOutput;
  for (char c : text) {
    if (f.buf_pos >= f.buf_size) {
      // transfer_op has to set buf_pos back, or the next store would land past the buffer.
      if (uint16_t e = f.transfer_op(f)) return e;
    }
    f.buffer[f.buf_pos++] = c;
  }
  return f.flush_op(f);
}

uint16_t WriteLn(TextFile& f, std::string_view text) {
  std::string line(text);
  line += "\r\n";
  return Write(f, line);
}

}  // namespace dos
