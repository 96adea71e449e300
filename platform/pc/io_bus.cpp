#include "platform/pc/io_bus.h"

#include "platform/pc/machine.h"

namespace pc {

IoDevice* IoBus::Find(uint16_t port) {
  for (IoDevice& d : devices_)
    if (port >= d.base && port < d.base + d.count) return &d;
  return nullptr;
}

uint8_t IoBus::In(uint16_t port) {
  TheMachine().InterruptWindow();
  IoDevice* d = Find(port);
  uint8_t v = d && d->in ? d->in(static_cast<uint16_t>(port - d->base)) : 0xFF;
  TheMachine().DeliverInterrupts();
  return v;
}

void IoBus::Out(uint16_t port, uint8_t value) {
  TheMachine().InterruptWindow();
  IoDevice* d = Find(port);
  if (d && d->out) d->out(static_cast<uint16_t>(port - d->base), value);
  TheMachine().DeliverInterrupts();
}

}  // namespace pc
