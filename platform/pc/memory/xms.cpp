/*
 * Hands out extended memory as one zeroed byte vector per handle, reached by programs only through
 * copies. Reset registers Call as a far entry, which Multiplex tells programs how to find; Call
 * dispatches on AH and passes block moves to Move, which resolves both ends with Where.
 * RealMemory::Reset drops far entries, so it has to run before Reset here.
 */
#include "platform/pc/memory/xms.h"

#include <cstring>

namespace pc {

void Xms::Reset(RealMemory& memory, uint32_t kb) {
  memory_ = &memory;
  handles_.clear();
  next_handle_ = 1;
  moves_before_failure_ = -1;
  // Sizes are reported in 16-bit registers, so the pool stops at FFFFh KB.
  total_kb_ = kb > 0xFFFF ? 0xFFFF : kb;
  if (present()) memory.SetFarEntry(kEntrySegment, kEntryOffset, [this](Registers& r) { Call(r); });
}

uint32_t Xms::free_kb() const {
  uint32_t used = 0;
  for (const auto& [h, bytes] : handles_) used += static_cast<uint32_t>(bytes.size() / 1024);
  return total_kb_ - used;
}

bool Xms::Multiplex(Registers& r) {
  // Without memory the call is left unclaimed, so a program finds no driver. Other AL values under
  // AH 43h are claimed with the registers unchanged.
  if (!present() || r.ah() != 0x43) return false;
  if (r.al() == 0x00) {
    r.set_al(0x80);
  } else if (r.al() == 0x10) {
    r.es = kEntrySegment;
    r.bx = kEntryOffset;
  }
  return true;
}

void Xms::Call(Registers& r) {
  auto fail = [&r](uint8_t code) {
    r.ax = 0;
    r.set_bl(code);
  };
  switch (r.ah()) {
    case 0x00:  // version 3.00, driver revision, no HMA
      r.ax = 0x0300;
      r.bx = 0x0300;
      r.dx = 0;
      break;
    case 0x08:  // largest free block and total free, in KB (one pool: the same)
      r.ax = static_cast<uint16_t>(free_kb());
      r.dx = static_cast<uint16_t>(free_kb());
      r.set_bl(0);
      break;
    case 0x09:  // allocate DX KB
      // A request for 0 KB passes and takes one of the 32 handles.
      if (r.dx > free_kb()) {
        fail(kNoMemory);
      } else if (handles_.size() >= 32) {
        fail(kNoHandles);
      } else {
        while (handles_.count(next_handle_) || next_handle_ == 0) ++next_handle_;
        // DX carries the size in and the handle out, so the block is made before DX is
        // overwritten.
        handles_[next_handle_] = std::vector<uint8_t>(static_cast<size_t>(r.dx) * 1024);
        r.dx = next_handle_++;
        r.ax = 1;
      }
      break;
    case 0x0A:  // free DX
      // Handle 0 is never given out, so freeing it fails like any unknown handle.
      if (handles_.erase(r.dx) == 0) {
        fail(kBadHandle);
      } else {
        r.ax = 1;
      }
      break;
    case 0x0B:
      Move(r);
      break;
    default:
      fail(kNotImplemented);
  }
}

// Handle 0 means conventional memory, the offset then a segment:offset pair.
uint8_t* Xms::Where(uint16_t handle, uint32_t offset, uint32_t length, bool& bad_handle) {
  bad_handle = false;
  if (handle == 0)
    return memory_->Span(static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset),
                         length);
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    bad_handle = true;
    return nullptr;
  }
  // Subtracting keeps the sum of offset and length from overflowing. In a 64 KB block, offset
  // 65000 allows 536 bytes and no more.
  if (offset > it->second.size() || length > it->second.size() - offset) return nullptr;
  return it->second.data() + offset;
}

// DS:SI: length (dword), source handle, source offset (dword), destination handle,
// destination offset (dword).
void Xms::Move(Registers& r) {
  auto fail = [&r](uint8_t code) {
    r.ax = 0;
    r.set_bl(code);
  };
  uint8_t* m = memory_->Span(r.ds, r.si, 16);
  if (!m) return fail(kBadSourceOffset);
  auto dword = [m](int at) {
    // The top byte is made unsigned before its shift, as 80h << 24 does not fit an int.
    return static_cast<uint32_t>(m[at] | m[at + 1] << 8 | m[at + 2] << 16 |
                                 static_cast<uint32_t>(m[at + 3]) << 24);
  };
  auto word = [m](int at) { return static_cast<uint16_t>(m[at] | m[at + 1] << 8); };
  uint32_t length = dword(0);
  if (length & 1) return fail(kBadLength);
  bool bad = false;
  uint8_t* from = Where(word(4), dword(6), length, bad);
  if (bad) return fail(kBadSourceHandle);
  if (!from) return fail(kBadSourceOffset);
  uint8_t* to = Where(word(10), dword(12), length, bad);
  if (bad) return fail(kBadDestHandle);
  if (!to) return fail(kBadDestOffset);
  // Reached only with valid arguments, so a rejected move does not count towards the fault.
  if (moves_before_failure_ == 0) return fail(kParityError);
  if (moves_before_failure_ > 0) --moves_before_failure_;
  // Both ends may lie in the same block and overlap, which memcpy does not allow.
  std::memmove(to, from, length);
  r.ax = 1;
  r.set_bl(0);
}

}  // namespace pc
