// DOS memory management over conventional memory: the chain of memory-control
// blocks (MCBs) from the one DOS's list of lists names, the running program's
// prefix (PSP) with its handle table and environment block, the allocate, free and
// resize services (48h, 49h, 4Ah), the DOS version, and the program's heap inside
// its own block.
//
// The arena is built for the program started by StartProgram, from its command
// line and environment, the first time anything here is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dos {

namespace error {
constexpr uint16_t kArenaTrashed = 7;
constexpr uint16_t kInsufficientMemory = 8;
constexpr uint16_t kInvalidBlock = 9;
constexpr uint16_t kBadEnvironment = 10;
constexpr uint16_t kBadFormat = 11;
constexpr uint16_t kBadRequestLength = 24;
}  // namespace error

// Offsets in a program segment prefix.
namespace psp {
constexpr uint16_t kTopOfMemory = 0x02;
constexpr uint16_t kParent = 0x16;
constexpr uint16_t kHandles = 0x18;  // the table kept in the prefix, 20 entries
constexpr uint16_t kEnvironment = 0x2C;
constexpr uint16_t kHandleCount = 0x32;
constexpr uint16_t kHandlePointer = 0x34;  // offset, then segment
constexpr uint16_t kFcb1 = 0x5C;
constexpr uint16_t kFcb2 = 0x6C;
constexpr uint16_t kTail = 0x80;
constexpr uint8_t kClosed = 0xFF;  // a handle-table entry with no file
}  // namespace psp

// An MCB: 'M' with more to follow or 'Z' for the last, the owner's PSP (0 free,
// 8 DOS itself) and the block's size in paragraphs, the name on DOS 4 and later.
struct Mcb {
  char type = 0;
  uint16_t owner = 0;
  uint16_t size = 0;
};
constexpr uint16_t kOwnerFree = 0;
constexpr uint16_t kOwnerDos = 8;

// How the PC's memory is laid out when the door starts (sizes in paragraphs).
struct MemoryLayout {
  uint16_t first_mcb = 0x0C00;     // DOS, its drivers (EMS, XMS) below
  uint16_t dos_paras = 0x0040;     // DOS's buffers and file tables
  uint16_t parent_paras = 0x1800;  // the program that started the door (the BBS)
  uint16_t image_paras = 0x1800;   // the door's code, data and stack after its PSP
  uint16_t heap_paras = 0x2000;    // the door's heap: ports' rings and records
  // Where the execution library's resident code lies in the door's image,
  // paragraphs from the start of the PSP, and how long it is in bytes.
  uint16_t exec_code_para = 0x0400;
  uint16_t exec_code_bytes = 438 + 3 * 168;
  uint16_t child_paras = 0x1000;  // the least a child program needs to be loaded
  uint8_t version_major = 3, version_minor = 30;
};

// Takes effect for the next program started; the default layout when never set.
void SetMemoryLayout(const MemoryLayout& layout);
const MemoryLayout& Layout();
// Forgets the arena; the next use builds it afresh (a new program).
void ResetMemory();
// Whether the arena stands (its next use builds none).
bool MemoryBuilt();

uint16_t DosVersion();             // 30h: major in the low byte, minor in the high byte
uint16_t FirstMcb();               // the word before the list of lists (52h)
uint16_t CurrentPsp();             // 62h
void SetCurrentPsp(uint16_t psp);  // 50h

Mcb ReadMcb(uint16_t seg);
void WriteMcb(uint16_t seg, const Mcb& mcb);
bool ValidMcb(uint16_t seg);

// 48h: a block of `paras` owned by the current PSP, at `seg`; error 8 with the
// largest free block in `largest`, error 7 when the chain is broken.
uint16_t AllocateMemory(uint16_t paras, uint16_t& seg, uint16_t& largest);
uint16_t FreeMemory(uint16_t seg);  // 49h
// 4Ah: error 8 with the most the block could have in `largest`.
uint16_t ResizeMemory(uint16_t seg, uint16_t paras, uint16_t& largest);

// The door: its PSP (which is also its block's first paragraph), its
// environment block, and the bytes of its image (for tests and the engine).
uint16_t DoorPsp();
uint8_t* Bytes(uint16_t seg, uint16_t ofs = 0);

// The program's heap, inside its own block after code, data and stack. Memory
// that is swapped out with the door, so its objects go and come back with it.
void* HeapAlloc(size_t size);  // null when the heap is full
void HeapFree(void* block, size_t size);
size_t HeapFreeBytes();

// 35h: where interrupt n's handler lives (0:0 when DOS does not know).
void GetInterruptVector(uint8_t n, uint16_t& seg, uint16_t& ofs);

// A name like "QRBPAGER" for the MCB of a program on DOS 4 and later.
std::string ProgramName(const std::string& path);

}  // namespace dos
