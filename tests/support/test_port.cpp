/*
 * Plays the part of a serial port driver: the functions it puts in PortDriverTable work on the
 * TestPort attached last, found through the file-wide current pointer because they capture
 * nothing. Bytes travel from Receive through the in queue to ReadChar, and from WriteChar to sent
 * and on_write. Attaching also makes this port's record the session's port and builds its modem
 * record, which the destructor takes down again.
 */
#include "tests/support/test_port.h"

#include "comm/modem.h"
#include "kit/session/door_session.h"

namespace test {
namespace {

TestPort* current = nullptr;

}  // namespace

TestPort* CurrentTestPort() {
  return current;
}

TestPort::TestPort() {
  Attach();
}

void TestPort::Attach() {
  current = this;
  PortDriverTableRecord& t = PortDriverTable;
  // An empty queue leaves ch untouched and read_error pending; the error is reported once, with
  // the next byte taken.
  t.ReadChar = [](PortRecord*, uint8_t& ch) {
    CommStatus = 0;
    if (current->in.empty()) {
      CommStatus = CommNoCharError;
      return;
    }
    ch = current->in.front();
    current->in.pop_front();
    CommStatus = current->read_error;
    current->read_error = 0;
  };
  // n counts from 1: with two bytes queued, 2 gives the second and 3 gives 0xFF with CommNoChar.
  // Nothing is removed.
  t.PeekChar = [](PortRecord*, uint8_t& ch, uint16_t n) {
    CommStatus = 0;
    if (current->in.size() < n) {
      ch = 0xFF;
      CommStatus = CommNoChar;
      return;
    }
    ch = current->in[n - 1u];
  };
  t.CharAvailable = [](PortRecord*) { return !current->in.empty(); };
  t.WriteChar = [](PortRecord*, uint8_t ch) {
    current->sent += static_cast<char>(ch);
    if (current->free_space > 0) --current->free_space;
    if (current->on_write) current->on_write(ch);
  };
  t.TransmitReady = [](PortRecord*) { return current->free_space > 0; };
  t.ReadModemStatus = [](PortRecord* p) -> uint8_t {
    // The two values differ only in bit 0x80, carrier detect; DSR and CTS stay raised.
    p->ModemStatus = current->carrier ? 0xB0 : 0x30;
    return p->ModemStatus;
  };
  t.ReadLineStatus = [](PortRecord*) -> uint8_t { return 0x60; };
  t.FlushBuffers = [](PortRecord*, bool input, bool output) {
    if (input) {
      current->in.clear();
      ++current->flushes_in;
    }
    if (output) ++current->flushes_out;
  };
  t.GetBufferCounts = [](PortRecord*, uint16_t& in_free, uint16_t& out_free, uint16_t& in_used,
                         uint16_t& out_used) {
    in_used = static_cast<uint16_t>(current->in.size());
    in_free = static_cast<uint16_t>(5000 - in_used);
    out_used = 0;
    out_free = 5000;
  };
  t.SetModemLines = [](PortRecord* p, bool dtr_on, bool rts_on) {
    if (dtr_on != current->dtr) current->dtr_log += dtr_on ? '1' : '0';
    current->dtr = dtr_on;
    current->rts = rts_on;
    p->McrImage = static_cast<uint8_t>((dtr_on ? 1 : 0) | (rts_on ? 2 : 0) | 8);
  };
  t.RaisePortError = RaisePortErrorCommon;
  t.ReleasePort = [](PortRef& port) { port = nullptr; };
  record.CloseProc = t.ReleasePort;
  DoorSession.Port = &record;
  DoorSession.LocalMode = false;
  DoorSession.CarrierCheck = true;
  if (DoorSession.Modem) DoneModem(DoorSession.Modem);  // attached again: one record
  InitModem(DoorSession.Modem, &record);
}

TestPort::~TestPort() {
  // A port attached later has already replaced this one and must stay current.
  if (current == this) current = nullptr;
  DoorSession.Port = nullptr;
  if (DoorSession.Modem) DoneModem(DoorSession.Modem);
}

void TestPort::Receive(const std::string& bytes) {
  for (char c : bytes) in.push_back(static_cast<uint8_t>(c));
}

}  // namespace test
