// An extended-memory manager (XMS 3.0): found through the multiplex interrupt
// (AX=4300h answers 80h in AL, AX=4310h gives the entry point in ES:BX) and called
// far at that entry with the function in AH. Present only when it has memory.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/pc/cpu.h"
#include "platform/pc/memory/real_memory.h"

namespace pc {

class Xms {
 public:
  static constexpr uint16_t kEntrySegment = 0x0B40;
  static constexpr uint16_t kEntryOffset = 0x0010;

  // Error codes in BL (with AX = 0).
  static constexpr uint8_t kNotImplemented = 0x80;
  static constexpr uint8_t kNoMemory = 0xA0;
  static constexpr uint8_t kNoHandles = 0xA1;
  static constexpr uint8_t kBadHandle = 0xA2;
  static constexpr uint8_t kBadSourceHandle = 0xA3;
  static constexpr uint8_t kBadSourceOffset = 0xA4;
  static constexpr uint8_t kBadDestHandle = 0xA5;
  static constexpr uint8_t kBadDestOffset = 0xA6;
  static constexpr uint8_t kBadLength = 0xA7;
  static constexpr uint8_t kParityError = 0xA9;

  // `kb` of extended memory; 0: no driver.
  void Reset(RealMemory& memory, uint32_t kb);
  bool present() const { return total_kb_ > 0; }
  uint32_t free_kb() const;
  size_t open_handles() const { return handles_.size(); }

  // Faults for tests: after `good` more successful moves, every move fails with a
  // parity error; -1 ends that.
  void FailMovesAfter(int good) { moves_before_failure_ = good; }

  // Interrupt 2Fh with AH = 43h; false for any other multiplex call.
  bool Multiplex(Registers& r);
  void Call(Registers& r);

 private:
  void Move(Registers& r);
  uint8_t* Where(uint16_t handle, uint32_t offset, uint32_t length, bool& bad_handle);

  RealMemory* memory_ = nullptr;
  uint32_t total_kb_ = 0;
  uint16_t next_handle_ = 1;
  std::map<uint16_t, std::vector<uint8_t>> handles_;
  int moves_before_failure_ = -1;
};

}  // namespace pc
