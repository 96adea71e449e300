/*
 * Holds the state the port code shares: the driver table, the list of open ports and the last
 * status. InitPortRegistry comes first and fills the table with stubs, which a driver then
 * overwrites with its own functions. Records are made by NewPortRecord, which enters them in
 * PortList, and leave through FreePortRecord. Ports still listed at program end are closed by the
 * exit procedure through their CloseProc.
 */
#include "comm/port_registry.h"

#include <cstdlib>
#include <new>

#include "comm/port_record.h"
#include "platform/dos/arena.h"
#include "platform/dos/program.h"

PortDriverTableRecord PortDriverTable;
std::array<PortRecord*, PortListSize + 1> PortList{};
uint16_t CommStatus = CommOk;

namespace {

dos::ExitProcedure saved_exit = nullptr;
// -1 means no limit and 0 makes every allocation fail; a positive count goes down by one per
// attempt.
int allocations_left = -1;

void NotSupported() {
  CommStatus = CommNoDriver;
}

// One stub per slot shape: each only reports that no driver provides it.
PortDriverTableRecord Stubs() {
  // The stubs leave reference arguments untouched, so callers must initialise them. CharAvailable
  // and TransmitReady answer false, which keeps a polling caller waiting until its own timer ends.
  PortDriverTableRecord t{};
  t.OpenPort = [](PortRef&, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t,
                  uint16_t) { NotSupported(); };
  t.OpenPortKeepLine = [](PortRef&, uint8_t, uint16_t, uint16_t) { NotSupported(); };
  t.ReleasePort = [](PortRef&) { NotSupported(); };
  t.SetLine = [](PortRecord*, int32_t, uint8_t, uint8_t, uint8_t) { NotSupported(); };
  t.GetLine = [](PortRecord*, int32_t&, uint8_t&, uint8_t&, uint8_t&, bool) { NotSupported(); };
  t.SetModemLines = [](PortRecord*, bool, bool) { NotSupported(); };
  t.GetModemLines = [](PortRecord*, bool&, bool&) { NotSupported(); };
  t.ReadChar = [](PortRecord*, uint8_t&) { NotSupported(); };
  t.PeekChar = [](PortRecord*, uint8_t&, uint16_t) { NotSupported(); };
  t.WriteChar = [](PortRecord*, uint8_t) { NotSupported(); };
  t.StartTransmit = [](PortRecord*) { NotSupported(); };
  t.CharAvailable = [](PortRecord*) {
    NotSupported();
    return false;
  };
  t.TransmitReady = [](PortRecord*) {
    NotSupported();
    return false;
  };
  t.SendBreak = [](PortRecord*) { NotSupported(); };
  t.ActivatePort = [](PortRecord*, bool) { NotSupported(); };
  t.DeactivatePort = [](PortRecord*, bool) { NotSupported(); };
  t.SavePortState = [](PortRecord*, UartSaveBlock&) { NotSupported(); };
  t.RestorePortState = [](PortRecord*, const UartSaveBlock&) { NotSupported(); };
  t.RaisePortError = nullptr;  // always filled by a driver before a port can exist
  t.ReadLineStatus = [](PortRecord*) -> uint8_t {
    NotSupported();
    return 0;
  };
  t.ReadModemStatus = [](PortRecord*) -> uint8_t {
    NotSupported();
    return 0;
  };
  t.SetHardwareFlow = [](PortRecord*, bool, uint16_t, uint16_t, uint16_t) { NotSupported(); };
  t.HardwareFlowState = [](PortRecord*) -> uint8_t {
    NotSupported();
    return 0;
  };
  t.SetSoftwareFlow = [](PortRecord*, bool, uint16_t, uint16_t, uint16_t) { NotSupported(); };
  t.SoftwareFlowState = [](PortRecord*) -> uint8_t {
    NotSupported();
    return 0;
  };
  t.SetFlowChars = [](PortRecord*, uint8_t, uint8_t, bool) { NotSupported(); };
  t.GetBufferCounts = [](PortRecord*, uint16_t&, uint16_t&, uint16_t&, uint16_t&) {
    NotSupported();
  };
  t.FlushBuffers = [](PortRecord*, bool, bool) { NotSupported(); };
  t.SetPortAddress = [](uint8_t, uint16_t, uint8_t, uint8_t) { NotSupported(); };
  return t;
}

void RegistryExitProc() {
  // The previous exit procedure is put back before the ports close, so this one is no longer
  // installed while the CloseProcs run.
  dos::Program().exit_proc = saved_exit;
  for (int i = 1; i <= PortListSize; ++i) {
    if (PortList[static_cast<size_t>(i)] != nullptr) {
      PortRecord* port = PortList[static_cast<size_t>(i)];
      if (port->CloseProc) port->CloseProc(PortList[static_cast<size_t>(i)]);
      PortList[static_cast<size_t>(i)] = nullptr;
    }
  }
}

}  // namespace

// Call this once, before a driver fills its slots: it overwrites the whole table and empties the
// list without closing or freeing the ports in it.
void InitPortRegistry() {
  PortDriverTable = Stubs();
  PortList.fill(nullptr);
  CommStatus = CommOk;
  allocations_left = -1;
  saved_exit = dos::Program().exit_proc;
  dos::Program().exit_proc = RegistryExitProc;
}

void LimitAllocations(int count) {
  allocations_left = count;
}

bool TryAlloc(void*& ref, size_t size) {
  if (allocations_left == 0) {
    ref = nullptr;
    return false;
  }
  // After LimitAllocations(2) the count goes 2, 1, 0 and the third call fails without reaching the
  // heap.
  if (allocations_left > 0) --allocations_left;
  ref = dos::HeapAlloc(size);  // the door's heap in its DOS memory

  return ref != nullptr;
}

void FreeAndClear(void*& ref, size_t size) {
  dos::HeapFree(ref, size);
  ref = nullptr;
}

bool InRange(uint16_t value, uint16_t low, uint16_t high) {
  return low <= value && value <= high;
}

Text HexWord(uint16_t value) {
  static const char digits[] = "0123456789ABCDEF";
  Text t;
  // Starts with the highest digit and keeps leading zeros: 0x03F8 gives "03F8".
  for (int shift = 12; shift >= 0; shift -= 4) t += digits[(value >> shift) & 0xF];
  return t;
}

Text UpperCopy(const Text& text) {
  Text t = text;
  // Only a to z change; accented letters of the upper half keep their codes.
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] >= 'a' && t[i] <= 'z') t[i] = static_cast<char>(t[i] - 32);
  return t;
}

// The bounds are not checked here; the caller keeps first and last within 1 to PortListSize.
PortRecord* NewPortRecord(int first, int last) {
  int k = first;
  while (k <= last && PortList[static_cast<size_t>(k)] != nullptr) ++k;
  if (k > last) {
    CommStatus = CommNoPortEntry;
    return nullptr;
  }
  void* raw = nullptr;
  if (!TryAlloc(raw, sizeof(PortRecord))) {
    CommStatus = CommNoMemory;
    return nullptr;
  }
  // Construction in place gives the raw heap block its field defaults. The list entry is filled
  // only afterwards, so a failed allocation leaves it free.
  PortRecord* p = new (raw) PortRecord;
  p->ListIndex = static_cast<uint8_t>(k);
  PortList[static_cast<size_t>(k)] = p;
  return p;
}

void FreePortRecord(PortRecord*& p) {
  if (!p) return;
  if (PortList[p->ListIndex] == p) PortList[p->ListIndex] = nullptr;
  // Run by hand because the record was built in place; the heap only takes back the bytes.
  p->~PortRecord();
  void* raw = p;
  FreeAndClear(raw, sizeof(PortRecord));
  p = nullptr;
}

void RaisePortErrorCommon(PortRecord* port, uint16_t code) {
  CommStatus = code;
  if (port && port->ErrorProc) {
    // The handler takes its code by reference, so it gets a copy and cannot change CommStatus
    // through it. CommStatus is already set when it runs.
    uint16_t copy = code;
    port->ErrorProc(port->ErrorData, copy);
  }
}
