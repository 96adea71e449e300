/*
 * Passes standard output and standard error text to the machine's display, and drops it when there
 * is none. The line variants append CR LF first, so the display gets text and line end in one
 * call.
 */
#include "platform/dos/standard_io.h"

#include <string>

#include "platform/pc/machine.h"

namespace dos {

void StdWrite(std::string_view bytes) {
  pc::Machine& m = pc::TheMachine();
  if (m.display()) m.display()->StandardOutput(bytes);
}

void StdWriteAfterScreen(std::string_view bytes) {
  pc::Machine& m = pc::TheMachine();
  if (m.display()) m.display()->AfterScreen(bytes);
}

void StdErrWrite(std::string_view bytes) {
  pc::Machine& m = pc::TheMachine();
  if (m.display()) m.display()->StandardError(bytes);
}

void StdErrWriteLn(std::string_view bytes) {
  std::string line(bytes);
  line += "\r\n";
  StdErrWrite(line);
}

void StdWriteLn(std::string_view bytes) {
  std::string line(bytes);
  line += "\r\n";
  StdWrite(line);
}

}  // namespace dos
