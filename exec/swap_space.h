// Inside the swap engine: the door's image addressed in real memory, and the swap space
// (EMS, XMS or a file) with the stream that moves the image through it. The space's half
// (swap_space.cpp) reserves, names and frees it; the engine (swap.cpp) swaps out and in.
#pragma once

#include <cstdint>
#include <vector>

#include "exec/swap.h"
#include "platform/pc/machine.h"

namespace swap_detail {

namespace stub = ResidentStub;

constexpr uint32_t kStepParas = 2048;      // file writes and reads of 32 KB
constexpr uint32_t kLastStepParas = 2304;  // the rest at once below 36 KB
constexpr uint32_t kEmsPage = 0x4000;
constexpr uint8_t kFileNameMax = 80;

uint8_t* At(uint16_t seg, uint16_t ofs, uint32_t count = 1);
uint32_t Linear(uint16_t seg, uint16_t ofs = 0);
uint16_t SegOf(uint32_t linear);
uint16_t OfsOf(uint32_t linear);
bool CodeAboveResidentPart(uint16_t psp);
// The further blocks of the door in chain order, from `from` on.
std::vector<uint16_t> FurtherBlocks(uint16_t from);

bool EmsCall(pc::Registers& r);
bool XmsCall(pc::Registers& r);
void DeleteSwapFile();

// --- the stream ---------------------------------------------------------------

// Moves the stream's bytes between memory and the swap space in order, in the
// steps of each kind.
class Stream {
 public:
  explicit Stream(bool out) : out_(out) {}

  // `bytes` (whole paragraphs) at the linear address; false when the swap
  // space failed.
  bool Move(uint32_t linear, uint32_t bytes) {
    while (bytes > 0) {
      uint32_t n = Step(bytes);
      if (!MoveStep(linear, n)) return false;
      linear += n;
      bytes -= n;
      position_ += n;
    }
    return true;
  }

 private:
  uint32_t Step(uint32_t bytes) const;
  bool MoveStep(uint32_t linear, uint32_t n);

  bool out_;
  uint32_t position_ = 0;
  int mapped_ = -1;
};

}  // namespace swap_detail
