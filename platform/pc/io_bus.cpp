/*
 * Each port number picks a slot in a table, and the slot's device gets the offset from its base.
 * The inline In and Out come here only when a window is due or an interrupt is pending.
 */
#include "platform/pc/io_bus.h"

#include "platform/pc/machine.h"

namespace pc {

namespace {
uint8_t Floating(void*, uint16_t) {
  return 0xFF;
}
void Nowhere(void*, uint16_t, uint8_t) {}
}  // namespace

void IoBus::Reset() {
  slot_of_.fill(0);
  devices_[0] = {0, 0, nullptr, Floating, Nowhere};
  count_ = 0;
}

void IoBus::Attach(const IoDevice& device) {
  if (count_ == kMaxDevices) return;
  IoDevice& d = devices_[++count_];
  d = device;
  if (!d.in) d.in = Floating;
  if (!d.out) d.out = Nowhere;
  for (uint16_t i = 0; i < device.count; ++i) {
    uint8_t& slot = slot_of_[static_cast<uint16_t>(device.base + i)];
    // Only unclaimed ports are taken, so the earlier device keeps an overlap.
    if (slot == 0) slot = static_cast<uint8_t>(count_);
  }
}

uint8_t IoBus::InAfterWindow(uint16_t port) {
  TheMachine().PortWindowWork();
  const IoDevice& d = devices_[slot_of_[port]];
  uint8_t v = d.in(d.context, static_cast<uint16_t>(port - d.base));
  // The value is already read, so a handler run here cannot change it.
  TheMachine().DeliverInterrupts();
  return v;
}

void IoBus::OutAfterWindow(uint16_t port, uint8_t value) {
  TheMachine().PortWindowWork();
  const IoDevice& d = devices_[slot_of_[port]];
  d.out(d.context, static_cast<uint16_t>(port - d.base), value);
  TheMachine().DeliverInterrupts();
}

}  // namespace pc
