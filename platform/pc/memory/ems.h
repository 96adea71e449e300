// An expanded-memory manager (EMS 4.0) behind interrupt 67h: pages of 16 KB in
// handles, mapped into a 64 KB page frame above conventional memory. Present only
// when it has pages; its device header (name "EMMXXXX0" at offset 10) sits in low
// memory where the interrupt 67h vector points, as a loaded driver's would.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/pc/cpu.h"
#include "platform/pc/memory/real_memory.h"

namespace pc {

class Ems {
 public:
  static constexpr uint16_t kDriverSegment = 0x0B00;
  static constexpr uint16_t kFrameSegment = 0xE000;
  static constexpr uint32_t kPageBytes = 0x4000;

  // Status codes in AH.
  static constexpr uint8_t kOk = 0x00;
  static constexpr uint8_t kInternalError = 0x80;
  static constexpr uint8_t kBadHandle = 0x83;
  static constexpr uint8_t kBadFunction = 0x84;
  static constexpr uint8_t kNoHandles = 0x85;
  static constexpr uint8_t kTooFewTotal = 0x87;
  static constexpr uint8_t kTooFewFree = 0x88;
  static constexpr uint8_t kZeroPages = 0x89;
  static constexpr uint8_t kBadLogicalPage = 0x8A;
  static constexpr uint8_t kBadPhysicalPage = 0x8B;

  // `kb` of expanded memory (whole pages); 0: no driver at all.
  void Reset(Cpu& cpu, RealMemory& memory, uint32_t kb);
  bool present() const { return total_pages_ > 0; }
  uint16_t free_pages() const;
  size_t open_handles() const { return handles_.size(); }

  // Faults for tests: after `good` more successful maps, every map fails with an
  // internal error; -1 ends that.
  void FailMapsAfter(int good) { maps_before_failure_ = good; }

  void Int67(Registers& r);

 private:
  using Page = std::unique_ptr<uint8_t[]>;
  void Map(Registers& r);

  RealMemory* memory_ = nullptr;
  uint16_t total_pages_ = 0;
  uint16_t next_handle_ = 1;
  std::map<uint16_t, std::vector<Page>> handles_;
  int maps_before_failure_ = -1;
};

}  // namespace pc
