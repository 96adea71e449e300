// A Hayes modem on the far end of a test line: it echoes commands in command mode,
// answers each command line with a scripted reply, and in data mode leaves on "+++"
// only when the guard time of silence comes before and after it, as real modems do.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/host/fake_clock.h"

namespace test {

class HayesModem {
 public:
  // `reply` hands the modem's bytes to the door's side of the line.
  HayesModem(host::FakeClock& clock, std::function<void(const std::string&)> reply);

  // A byte the door sent.
  void Take(uint8_t byte);

  bool online = false;       // in data mode: bytes go to the remote, "+++" escapes
  bool echo = true;          // command echo (E1)
  bool echo_escape = false;  // the "+++" comes back (the remote echoes it)
  int64_t guard_micros = 1'000'000;
  // Raw reply to a command line (without its AT); unlisted commands get `otherwise`.
  std::map<std::string, std::string> answers;
  std::string otherwise = "\r\nOK\r\n";
  int64_t answer_delay = 0;  // how long the modem thinks before replying

  std::vector<std::string> commands;  // command lines received, "+++" included
  std::string data;                   // what reached the remote in data mode
  bool hung_up = false;               // ATH was obeyed

 private:
  void Answer(const std::string& command);

  host::FakeClock& clock_;
  std::function<void(const std::string&)> reply_;
  std::string line_;
  int64_t last_byte_ = 0;
  int pluses_ = 0;
  int64_t escape_start_ = 0;
};

}  // namespace test
