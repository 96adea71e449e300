// The caller's lines behind the COM ports, chosen by TAMRIX_COM1..TAMRIX_COM8, and
// the kind of PC (TAMRIX_MACHINE). A setting is a binding and options after commas:
//   tty:PATH | stdio | fd:N | tcp:HOST:PORT | listen:HOST:PORT
//   telnet, utf8, charset=auto|utf8|cp437, uart=8250b|16450|16550|16550a, base=HEX, irq=2..15,
//   baud=N, cps=N
#pragma once

#include <sys/types.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/lines/descriptor_line.h"
#include "platform/host/real_clock.h"
#include "platform/pc/machine.h"

namespace host {

struct LineSpec {
  enum class Binding { kTty, kStdio, kFd, kTcp, kListen };
  Binding binding = Binding::kStdio;
  std::string path;        // tty
  int fd = -1;             // fd
  std::string host, port;  // tcp, listen
  LineOptions options;
  pc::UartClass uart = pc::UartClass::k16550A;
  uint16_t base = 0;  // 0: the port's usual one
  uint8_t irq = 0;
};

// False with a message (naming no setting) for a value that is not a line.
bool ParseLineSetting(std::string_view value, LineSpec& spec, std::string& error);
bool ParseMachineSetting(std::string_view value, pc::BiosKind& kind);
// Empty when descriptor `fd` can be a caller's line (a socket, a pipe or a
// terminal); else what it is instead ("a regular file", "not open").
std::string NotALine(int fd);

// Opens the line: connects, or waits for one caller after `announce` was told the
// address it listens on. Null with a message when it cannot.
std::unique_ptr<DescriptorLine> OpenLine(const LineSpec& spec, std::string& error,
                                         void (*announce)(const std::string& where) = nullptr);

class ComLines {
 public:
  ComLines() = default;
  ~ComLines();
  ComLines(const ComLines&) = delete;
  ComLines& operator=(const ComLines&) = delete;

  // Reads and checks every setting (the machine's kind into `config`); a bad value
  // ends the program with a message on standard error and level 3. A port without
  // a setting takes the one in `handed` (the line a BBS host handed over), if any.
  void Read(const char* program, pc::MachineConfig& config,
            const std::array<std::string, 8>& handed = {});
  // Opens the lines into the COM ports of `config` and joins them to the host
  // wait; a line that cannot be opened ends the program as a bad setting does.
  void Open(pc::MachineConfig& config, RealClock& clock);
  bool on_stdio() const { return on_stdio_; }
  // Whether descriptor `fd` is a caller's line as the settings name it: the same
  // open file or socket, or the same terminal device however it was opened
  // (/dev/tty, the pty's path). Known from Read on, before the lines are open.
  bool IsCallersLine(int fd) const;
  DescriptorLine* line(int port) const { return lines_[port].get(); }

  // At the end of the program: what the door handed over is written (a caller
  // gets its last words), the host's settings are put back; connections the door
  // inherited stay open for the host.
  void Close();
  // Before a child program runs, while the door does not serve the lines: what
  // the door handed over is written (up to half a second for a slow caller).
  void WriteHeld();
  // From a fatal signal: only the host's settings.
  static void RestoreFromSignal();

 private:
  std::string program_ = "qrbpager";
  std::array<LineSpec, 8> specs_;
  std::array<bool, 8> present_{};
  std::array<std::unique_ptr<DescriptorLine>, 8> lines_;
  bool on_stdio_ = false;
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    dev_t rdev = 0;  // a character device's own number; 0 for others
  };
  std::vector<Identity> callers_;
};

}  // namespace host
