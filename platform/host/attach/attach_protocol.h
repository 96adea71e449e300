// What a door's console socket and `qrbpager --attach` say to each other: framed
// messages, a type byte and a 16-bit little-endian length before the payload.
//   client to door: kQuery, kAttach (rows, columns), kResize (rows, columns), kKeys
//   door to client: kStatus (node, caller, doing), kScreen (terminal bytes),
//                   kTone (hertz, 0 = silence), kRefused (text), kEnded (last words)
// While a child program runs (the sysop's shell) on that console's terminal:
//   door to client: kShellBegin, kShellOutput (the shell's bytes), kShellEnd;
//                   kNotice (a line of UTF-8 to show) to the other consoles
//   client to door: kShellInput (bytes as the terminal sent them)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/terminal/key_decoder.h"

namespace host::attach {

enum Type : char {
  kQuery = 'Q',
  kAttach = 'A',
  kResize = 'W',
  kKeys = 'K',
  kStatus = 'I',
  kScreen = 'S',
  kTone = 'T',
  kRefused = 'R',
  kEnded = 'E',
  kShellBegin = 'H',
  kShellOutput = 'O',
  kShellEnd = 'h',
  kShellInput = 'B',
  kNotice = 'N',
};

constexpr size_t kMaxPayload = 0xFFFF;

// Appends one message; a payload longer than kMaxPayload goes as several.
void Append(std::string& out, Type type, std::string_view payload);

struct Message {
  char type = 0;
  std::string payload;
};

// Collects received bytes into whole messages.
class Reader {
 public:
  void Feed(const char* bytes, size_t n) { buffer_.append(bytes, n); }
  bool Next(Message& message);

 private:
  std::string buffer_;
  size_t at_ = 0;
};

std::string Size(int rows, int cols);
bool ParseSize(std::string_view payload, int& rows, int& cols);
std::string Keys(const std::vector<KeyStroke>& keys);
bool ParseKeys(std::string_view payload, std::vector<KeyStroke>& keys);
std::string Hertz(uint32_t hz);
bool ParseHertz(std::string_view payload, uint32_t& hz);
// Node, caller and doing, as UTF-8 separated by tabs.
std::string Status(int node, std::string_view caller, std::string_view doing);
bool ParseStatus(std::string_view payload, int& node, std::string& caller, std::string& doing);

constexpr int kMaxNode = 65535;
std::string SocketName(int node);  // "node5", "node300"

}  // namespace host::attach
