// A caller's port for tests: a driver whose slots read from a scripted input
// and record what the door sends, with a carrier the test switches.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "comm/port_record.h"

namespace test {

class TestPort {
 public:
  // Fills the driver table and opens the port as DoorSession.Port, remote mode.
  TestPort();
  ~TestPort();
  // Again, after module initialisation has reset the driver table and the session.
  void Attach();

  void Receive(const std::string& bytes);  // as if the caller typed them
  std::string sent;                        // everything the door sent
  bool carrier = true;
  size_t free_space = 1 << 30;  // room in the output buffer: TransmitReady while > 0
  int flushes_in = 0, flushes_out = 0;
  uint16_t read_error = 0;      // CommStatus after the next ReadChar
  bool dtr = true, rts = true;  // raised, as the port start-up leaves them
  std::string dtr_log;          // "0" and "1" for each DTR change
  // Called with each byte the door sends, after it is recorded (a modem on the line).
  std::function<void(uint8_t)> on_write;

  PortRecord record;
  std::deque<uint8_t> in;
};

TestPort* CurrentTestPort();

}  // namespace test
