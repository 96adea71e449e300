#include "platform/pc/io_bus.h"

#include "platform/pc/machine.h"

namespace pc {

IoDevice* IoBus::Find(uint16_t port) {
  auto within = [port](const IoDevice& d) {
    return static_cast<uint16_t>(port - d.base) < d.count;
  };
  if (last_ < devices_.size() && within(devices_[last_])) return &devices_[last_];
  for (size_t i = 0; i < devices_.size(); ++i)
    if (within(devices_[i])) {
      last_ = i;
      return &devices_[i];
    }
  return nullptr;
}

uint8_t IoBus::In(uint16_t port) {
  TheMachine().PortWindow();
  IoDevice* d = Find(port);
  uint8_t v = d && d->in ? d->in(static_cast<uint16_t>(port - d->base)) : 0xFF;
  TheMachine().DeliverInterrupts();
  return v;
}

void IoBus::Out(uint16_t port, uint8_t value) {
  TheMachine().PortWindow();
  IoDevice* d = Find(port);
  if (d && d->out) d->out(static_cast<uint16_t>(port - d->base), value);
  TheMachine().DeliverInterrupts();
}

}  // namespace pc
