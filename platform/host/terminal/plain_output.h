// Plain-text output to a host descriptor: code page 437 as UTF-8, DOS line ends
// as the host's.
#pragma once

#include <string>
#include <string_view>

#include "platform/pc/machine.h"

namespace host {

// Stateful, because a CR may end one write and its LF start the next.
class PlainText {
 public:
  std::string Convert(std::string_view dos_bytes);
  std::string Finish();  // a CR still held back

 private:
  bool held_cr_ = false;
};
void WriteAll(int fd, std::string_view bytes);

// The `none` console: the screen lives in the model only; standard output goes
// to the host's standard output as plain lines.
class ModelOnlyDisplay : public pc::Display {
 public:
  explicit ModelOnlyDisplay(int fd = 1) : fd_(fd) {}
  void Present(const pc::TextVideo&) override {}
  void StandardOutput(std::string_view bytes) override;
  void StandardError(std::string_view bytes) override;
  void Shutdown() override {}

 private:
  int fd_;
  PlainText plain_, plain_error_;
};

}  // namespace host
