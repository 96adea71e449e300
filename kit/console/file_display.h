// Display files: the right variant of a named screen, sent line by line.
#pragma once

#include "base/text.h"

void DisplayFile(const Text& name, bool more);
// The sysop's Alt-T prompt for a file to show the caller, drawn on the status bar.
void TypeFilePrompt();
