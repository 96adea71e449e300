// Display files: the right variant of a named screen, sent line by line with an
// optional More prompt, and the sysop's prompt for a file to show.
#pragma once

#include "base/text.h"

// Attempts to open a display file, one right after the other.
constexpr int kDisplayFileAttempts = 101;

void DisplayFile(const Text& name, bool more);
void ShowTextFile(const Text& name, bool more);
// DOS reports attributes for the name and they mark neither a directory nor a volume
// label; devices and pipes are no files, so a name like /dev/zero never streams.
bool FileExists(const Text& name);
void TypeFilePrompt();
void DropTypeAhead();
void DropPendingOutput();
void DropPendingIO();
