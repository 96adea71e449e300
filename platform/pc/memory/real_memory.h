// The first megabyte as programs address it: 640 KB of conventional RAM, windows
// above it that resident drivers map (the EMS page frame), and the segment:offset
// addresses of interrupt vectors and far entry points that DOS reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "platform/pc/cpu.h"

namespace pc {

class RealMemory {
 public:
  static constexpr uint32_t kConventionalBytes = 0xA0000;
  static constexpr uint32_t kWindowBytes = 0x4000;  // one mappable 16 KB window

  // Everything cleared; no windows, no vector addresses, no entry points.
  void Reset();

  static uint32_t Linear(uint16_t seg, uint16_t ofs) {
    return (static_cast<uint32_t>(seg) << 4) + ofs;
  }
  // The bytes at seg:ofs when `count` of them lie in one piece of memory (RAM or
  // one mapped window), else null: nothing answers there.
  uint8_t* Span(uint16_t seg, uint16_t ofs, uint32_t count = 1);
  uint8_t* Ram() { return ram_.get(); }

  uint8_t Peek(uint16_t seg, uint16_t ofs);
  void Poke(uint16_t seg, uint16_t ofs, uint8_t v);
  uint16_t PeekWord(uint16_t seg, uint16_t ofs);
  void PokeWord(uint16_t seg, uint16_t ofs, uint16_t v);

  // A 16 KB window at a paragraph-aligned segment above RAM; null unmaps it.
  void MapWindow(uint16_t seg, uint8_t* bytes);

  // Where a vector's handler lives, for DOS's get-vector answer (0:0 when unknown).
  void SetVectorAddress(uint8_t n, uint16_t seg, uint16_t ofs);
  void VectorAddress(uint8_t n, uint16_t& seg, uint16_t& ofs) const;

  // Far entry points (a driver's CALL FAR address); calling one with nothing there
  // does nothing.
  void SetFarEntry(uint16_t seg, uint16_t ofs, InterruptHandler handler);
  void CallFar(uint16_t seg, uint16_t ofs, Registers& regs);

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  // Zeroed by the allocator, not by writing it: memory a waiting door never uses
  // stays out of its resident set.
  static uint8_t* Zeroed() { return static_cast<uint8_t*>(std::calloc(kConventionalBytes, 1)); }
  std::unique_ptr<uint8_t, Free> ram_{Zeroed()};
  std::map<uint32_t, uint8_t*> windows_;  // linear start -> bytes
  std::map<uint8_t, uint32_t> vector_addresses_;
  std::map<uint32_t, InterruptHandler> entries_;
};

}  // namespace pc
