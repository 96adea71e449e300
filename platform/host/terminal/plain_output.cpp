/*
 * Turns code page 437 output into UTF-8 and writes it to a descriptor, carrying on after short or
 * interrupted writes. A CR is held, even between calls, until the next byte shows whether a line
 * feed follows; Finish releases one left at the end.
 */
#include "platform/host/terminal/plain_output.h"

#include <unistd.h>

#include <cerrno>

#include "base/cp437.h"

namespace host {

std::string PlainText::Convert(std::string_view dos_bytes) {
  std::string out;
  for (char ch : dos_bytes) {
    auto b = static_cast<uint8_t>(ch);
    if (held_cr_) {
      held_cr_ = false;
      // CR LF comes out as LF alone, while a CR before anything else is kept.
      if (b != '\n') out += '\r';
    }
    if (b == '\r') {
      held_cr_ = true;
      continue;
    }
    if (b < 32)
      out += static_cast<char>(b);
    else
      cp437::AppendUtf8(out, cp437::Glyph(b));
  }
  return out;
}

std::string PlainText::Finish() {
  bool had = held_cr_;
  held_cr_ = false;
  return had ? "\r" : "";
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void ModelOnlyDisplay::StandardOutput(std::string_view bytes) {
  WriteAll(fd_, plain_.Convert(bytes));
}

void ModelOnlyDisplay::StandardError(std::string_view bytes) {
  WriteAll(2, plain_error_.Convert(bytes));
}

}  // namespace host
