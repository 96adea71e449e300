// A caller's line for tests of the UART model and its driver: the test pushes the
// caller's bytes and reads what was sent, and drives the modem inputs.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "platform/pc/serial/serial_line.h"

namespace test {

class ScriptedLine : public pc::SerialLine {
 public:
  bool ReceiveReady() override { return !incoming.empty(); }
  uint8_t Receive() override {
    uint8_t b = incoming.front();
    incoming.pop_front();
    auto e = errors_at.find(received);
    last_errors = e == errors_at.end() ? 0 : e->second;
    if (e != errors_at.end()) errors_at.erase(e);
    ++received;
    return b;
  }
  uint8_t ReceiveErrors() override { return last_errors; }
  bool TransmitReady() override { return sent.size() < transmit_limit; }
  void Transmit(uint8_t byte) override { sent.push_back(static_cast<char>(byte)); }
  pc::LineFormat InitialFormat() override { return initial; }
  void SetFormat(const pc::LineFormat& f) override {
    format = f;
    ++format_changes;
  }
  void SetControl(bool d, bool r) override {
    dtr = d;
    rts = r;
  }
  pc::ModemInputs Inputs() override { return inputs; }

  void Push(const std::string& bytes) {
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
  }
  // A byte that arrives with line errors (LSR bits 04h parity, 08h framing, 10h break).
  void PushWithErrors(uint8_t byte, uint8_t errors) {
    errors_at[received + incoming.size()] = errors;
    incoming.push_back(byte);
  }

  std::deque<uint8_t> incoming;                     // the caller's bytes not yet taken by the UART
  std::string sent;                                 // every byte the UART sent
  size_t transmit_limit = static_cast<size_t>(-1);  // the line takes bytes until sent is this long
  pc::ModemInputs inputs{true, true, true, false};  // carrier, DSR and CTS up
  pc::LineFormat initial;                           // 38400 8N1
  pc::LineFormat format;
  int format_changes = 0;
  uint64_t received = 0;  // bytes the UART has taken
  std::map<uint64_t, uint8_t> errors_at;
  uint8_t last_errors = 0;
  bool dtr = false, rts = false;
};

}  // namespace test
