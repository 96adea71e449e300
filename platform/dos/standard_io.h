// The standard output handle. Before the console is taken over it reaches the host's
// standard output as plain lines; afterwards the console shows it and the host
// prints it again after the screen is put back, so last words stay readable.
#pragma once

#include <string_view>

#include "base/text.h"

namespace dos {

void StdWrite(std::string_view bytes);
void StdWriteLn(std::string_view bytes = {});
// Lines already on the screen that must outlive it: the host prints them on its
// standard output after the screen is put back (a screen the sysop no longer sees).
void StdWriteAfterScreen(std::string_view bytes);
// The standard error handle: warnings for the sysop, on the host's standard error.
void StdErrWrite(std::string_view bytes);
void StdErrWriteLn(std::string_view bytes = {});

}  // namespace dos
