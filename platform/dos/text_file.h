// The runtime's text files: a record with a buffer and four device operations that
// the text operations call. A device fills the record (see AssignSharedText); the
// operations here only move characters through the buffer. Results are the
// runtime's I/O error numbers (0 on success).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace dos {

// Values of TextFile::mode.
constexpr uint16_t kTextClosed = 0xD7B0;
constexpr uint16_t kTextInput = 0xD7B1;
constexpr uint16_t kTextOutput = 0xD7B2;
constexpr uint16_t kTextInOut = 0xD7B3;

constexpr uint16_t kTextBufferSize = 128;
constexpr char kCtrlZ = 26;

struct TextFile;
using TextDeviceOp = uint16_t (*)(TextFile&);

// Zero-filled until a device prepares it. Not copyable: `buffer` may point into it.
struct TextFile {
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  uint16_t handle = 0;
  uint16_t mode = 0;
  uint16_t buf_size = 0;
  uint16_t buf_pos = 0;
  uint16_t buf_end = 0;
  char* buffer = nullptr;
  TextDeviceOp open_op = nullptr;
  TextDeviceOp transfer_op = nullptr;  // fills the buffer (input) or empties it (output)
  TextDeviceOp flush_op = nullptr;     // after every Write
  TextDeviceOp close_op = nullptr;
  uint16_t open_mode = 0;  // the device's own: the DOS open mode chosen at open
  char name[80] = {};      // zero-terminated, at most 79 characters
  char own_buffer[kTextBufferSize] = {};
};

// Open for reading, create for writing, open for appending; a failed open leaves
// the file closed.
uint16_t Reset(TextFile& f);
uint16_t Rewrite(TextFile& f);
uint16_t Append(TextFile& f);
uint16_t Close(TextFile& f);

// The next character; Ctrl-Z at the end of the file (the position stays there).
uint16_t ReadChar(TextFile& f, char& c);
// The rest of the line, without its CR; the position stays at the line end.
uint16_t ReadText(TextFile& f, Text& line);
// Skips past the next CR and one LF right after it.
uint16_t ReadLn(TextFile& f);
// At the physical end or at a Ctrl-Z; a file not open for input is at its end.
bool Eof(TextFile& f);
// At Eof or before a CR.
bool Eoln(TextFile& f);

uint16_t Write(TextFile& f, std::string_view text);
uint16_t WriteLn(TextFile& f, std::string_view text = {});

}  // namespace dos
