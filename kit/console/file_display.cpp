#include "kit/console/file_display.h"

// Display files are not read yet: every name counts as missing.
void DisplayFile(const Text&, bool) {}
void TypeFilePrompt() {}
