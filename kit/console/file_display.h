// Display files: the right variant of a named screen, sent line by line.
#pragma once

#include "base/text.h"

void DisplayFile(const Text& name, bool more);
