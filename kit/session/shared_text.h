// File sharing for every file the kit opens: the process-wide ShareMode, and the
// shared text-file device through which text files are read and written by DOS
// handle with that sharing.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "platform/dos/text_file.h"

// The DOS open mode of the kit's next open: read/write access (2) and the sharing.
extern uint8_t ShareMode;
// Read/write, compatibility sharing: what the kit's exit handler puts back.
constexpr uint8_t kPlatformShareMode = 2;

// 0x42 deny none, 0x22 deny write, 0x32 deny read, 0x12 exclusive.
void SetShareMode(bool others_may_read, bool others_may_write);

// Sets the share mode and prepares `f` for the device: closed, the record's own
// 128-byte buffer, the name cut to 79 characters. Then Reset, Rewrite or Append it.
void AssignSharedText(dos::TextFile& f, const Text& name, bool others_may_read,
                      bool others_may_write);

// 1 closed, 2 input, 3 output, 4 input and output, 0 anything else.
uint8_t SharedTextState(const dos::TextFile& f);
