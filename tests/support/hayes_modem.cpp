/*
 * Plays the modem's side of the line one byte at a time. Take treats each byte as remote data or
 * as command text depending on online, and Answer looks up the scripted reply. The closing guard
 * time and the answer delay run as callbacks on the fake clock that hold this object's address.
 */
#include "tests/support/hayes_modem.h"

#include <cctype>

namespace test {

// Starting an hour back lets a "+++" sent at once pass the leading guard time.
HayesModem::HayesModem(host::FakeClock& clock, std::function<void(const std::string&)> reply)
    : clock_(clock), reply_(std::move(reply)), last_byte_(clock.LocalMicros() - 3'600'000'000) {}

void HayesModem::Take(uint8_t byte) {
  int64_t now = clock_.LocalMicros();
  int64_t silence = now - last_byte_;
  last_byte_ = now;
  if (online) {
    data += static_cast<char>(byte);
    if (byte == '+' && (pluses_ > 0 || silence >= guard_micros)) {
      if (pluses_ == 0) escape_start_ = now;
      if (++pluses_ == 3) {
        if (echo_escape) reply_("+++");
        // Back to command mode only if nothing follows for the guard time.
        int64_t third = now;
        // Any later byte moves last_byte_ away from third, which cancels the escape.
        clock_.After(guard_micros, [this, third] {
          if (last_byte_ != third || !online) return;
          online = false;
          commands.push_back("+++");
          reply_(otherwise);
        });
        pluses_ = 0;
      }
    } else {
      pluses_ = 0;
    }
    return;
  }
  if (echo) reply_(std::string(1, static_cast<char>(byte)));
  if (byte != '\r') {
    line_ += static_cast<char>(byte);
    return;
  }
  std::string command = line_;
  line_.clear();
  // "ATH0" is looked up as "H0".
  if (command.size() >= 2 && std::toupper(command[0]) == 'A' && std::toupper(command[1]) == 'T')
    command = command.substr(2);
  commands.push_back(command);
  if (!command.empty() && std::toupper(command[0]) == 'H') hung_up = true;
  if (answer_delay > 0) {
    clock_.After(answer_delay, [this, command] { Answer(command); });
  } else {
    Answer(command);
  }
}

void HayesModem::Answer(const std::string& command) {
  auto it = answers.find(command);
  reply_(it != answers.end() ? it->second : otherwise);
}

}  // namespace test
