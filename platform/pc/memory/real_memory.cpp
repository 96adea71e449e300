/*
 * Turns segment:offset addresses into host pointers, from one RAM block or from windows whose
 * bytes belong to whoever mapped them. The peeks and pokes go through Span, so an unmapped address
 * reads FFh and ignores writes. Vector addresses and far entries are separate tables keyed apart
 * from the bytes; Reset empties them, so drivers must register again afterwards.
 */
#include "platform/pc/memory/real_memory.h"

#include <algorithm>
#include <new>

namespace pc {

void RealMemory::Reset() {
  ram_.reset();  // the old pages go back first, so the new ones are fresh
  ram_.reset(Zeroed());
  if (!ram_) throw std::bad_alloc();
  windows_.clear();
  vector_addresses_.clear();
  entries_.clear();
}

uint8_t* RealMemory::Span(uint16_t seg, uint16_t ofs, uint32_t count) {
  uint32_t a = Linear(seg, ofs);
  if (count == 0) count = 1;
  if (a + count <= kConventionalBytes) return ram_.get() + a;
  // The window that could hold the address is the one before the first that starts above it. With
  // E4000h mapped, E4010h gives its byte 10h; two bytes from E7FFFh cross its end and give null,
  // even if the next window is mapped.
  auto it = windows_.upper_bound(a);
  if (it == windows_.begin()) return nullptr;
  --it;
  if (!it->second || a + count > it->first + kWindowBytes) return nullptr;
  return it->second + (a - it->first);
}

uint8_t RealMemory::Peek(uint16_t seg, uint16_t ofs) {
  uint8_t* p = Span(seg, ofs);
  return p ? *p : 0xFF;
}

void RealMemory::Poke(uint16_t seg, uint16_t ofs, uint8_t v) {
  if (uint8_t* p = Span(seg, ofs)) *p = v;
}

uint16_t RealMemory::PeekWord(uint16_t seg, uint16_t ofs) {
  // The offset wraps within the segment: a word at FFFFh takes its high byte from offset 0.
  return static_cast<uint16_t>(Peek(seg, ofs) | Peek(seg, static_cast<uint16_t>(ofs + 1)) << 8);
}

void RealMemory::PokeWord(uint16_t seg, uint16_t ofs, uint16_t v) {
  Poke(seg, ofs, static_cast<uint8_t>(v));
  Poke(seg, static_cast<uint16_t>(ofs + 1), static_cast<uint8_t>(v >> 8));
}

void RealMemory::MapWindow(uint16_t seg, uint8_t* bytes) {
  uint32_t a = Linear(seg, 0);
  if (a < kConventionalBytes) return;
  if (bytes)
    windows_[a] = bytes;
  else
    windows_.erase(a);
}

void RealMemory::SetVectorAddress(uint8_t n, uint16_t seg, uint16_t ofs) {
  vector_addresses_[n] = static_cast<uint32_t>(seg) << 16 | ofs;
}

void RealMemory::VectorAddress(uint8_t n, uint16_t& seg, uint16_t& ofs) const {
  auto it = vector_addresses_.find(n);
  uint32_t v = it == vector_addresses_.end() ? 0 : it->second;
  seg = static_cast<uint16_t>(v >> 16);
  ofs = static_cast<uint16_t>(v);
}

void RealMemory::SetFarEntry(uint16_t seg, uint16_t ofs, InterruptHandler handler) {
  entries_[static_cast<uint32_t>(seg) << 16 | ofs] = std::move(handler);
}

void RealMemory::CallFar(uint16_t seg, uint16_t ofs, Registers& regs) {
  auto it = entries_.find(static_cast<uint32_t>(seg) << 16 | ofs);
  if (it == entries_.end()) return;
  // Calls a copy, so a handler may replace its own table entry while it runs.
  InterruptHandler h = it->second;
  if (h) h(regs);
}

}  // namespace pc
