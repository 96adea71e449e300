#include "comm/fossil_driver.h"

#include "comm/port_record.h"

namespace {

void OpenKeepLine(PortVariable& port, uint8_t, uint16_t, uint16_t) {
  port = nullptr;
  CommStatus = 2950;
}

void Open(PortVariable& port, uint8_t number, int32_t, uint8_t, uint8_t, uint8_t, uint16_t in_size,
          uint16_t out_size, uint16_t) {
  OpenKeepLine(port, number, in_size, out_size);
}

}  // namespace

void SelectFossilDriver() {
  PortDriverTable.OpenPort = Open;
  PortDriverTable.OpenPortKeepLine = OpenKeepLine;
  PortDriverTable.RaisePortError = RaisePortErrorCommon;
}
