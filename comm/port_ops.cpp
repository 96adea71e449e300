#include "comm/port_ops.h"

#include "platform/pc/machine.h"

void FlushInput(PortRecord* port) {
  PortDriverTable.FlushBuffers(port, true, false);
}
void FlushOutput(PortRecord* port) {
  PortDriverTable.FlushBuffers(port, false, true);
}

uint16_t InputCount(PortRecord* port) {
  uint16_t in_free = 0, out_free = 0, in_used = 0, out_used = 0;
  PortDriverTable.GetBufferCounts(port, in_free, out_free, in_used, out_used);
  return in_used;
}

bool WaitCheck(PortRecord* port, EventTimer timer) {
  if (TimerExpired(timer)) {
    CommStatus = 2923;
    return true;
  }
  if (port->AbortCheck && port->AbortCheck(port)) {
    CommStatus = 2926;
    return true;
  }
  return false;
}

void DrainOutput(PortRecord* port, uint16_t ticks) {
  CommStatus = 0;
  EventTimer timer;
  StartTimer(timer, ticks);
  while (CommStatus == 0 && port->OutUsed != 0 && !WaitCheck(port, timer)) ReleaseTimeSlice();
  uint16_t base = CommStatus % 10000;
  if (base == 2923 || base == 2926) PortDriverTable.RaisePortError(port, base + 10000);
}

void EnableHardwareFlow(PortRecord* port, uint16_t full, uint16_t resume, uint16_t options) {
  PortDriverTable.SetHardwareFlow(port, true, full, resume, options);
}

void SetDTR(PortRecord* port, bool on) {
  PortDriverTable.SetModemLines(port, on, (port->McrImage & 0x02) != 0);
}

void SetRTS(PortRecord* port, bool on) {
  PortDriverTable.SetModemLines(port, (port->McrImage & 0x01) != 0, on);
}

uint8_t ModemStatusBits(PortRecord* port, uint8_t keep_mask) {
  pc::Cpu& cpu = pc::TheMachine().cpu;
  uint8_t status;
  {
    pc::InterruptGuard guard(cpu);
    status = PortDriverTable.ReadModemStatus(port);
  }
  pc::InterruptGuard guard(cpu);
  port->ModemStatus &= keep_mask;
  return status;
}

bool CarrierDetect(PortRecord* port) {
  return (ModemStatusBits(port, 0xFF) & 0x80) != 0;
}

bool TransmitterEmpty(PortRecord* port) {
  port->LineStatus = PortDriverTable.ReadLineStatus(port);
  return (port->LineStatus & 0x40) != 0;
}

void SetPortOption(PortRecord* port, uint16_t bits) {
  port->PortOptions |= static_cast<uint16_t>(bits & ~OptInternal);
}

void ClearPortOption(PortRecord* port, uint16_t bits) {
  port->PortOptions &= static_cast<uint16_t>(~(bits & ~OptInternal));
}

bool PortOptionOn(PortRecord* port, uint16_t bits) {
  return (port->PortOptions & bits) == bits;
}

void InitPortOps() {}
