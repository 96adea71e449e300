/*
 * Lays out DOS conventional memory in the emulated machine's RAM and serves allocations from it. A
 * chain of memory control blocks runs from the layout's first segment up to A000h: DOS, a parent
 * program, the door's environment, the door itself, then free memory. The door's block also holds
 * a heap with its own free list. Most entry points go through Arena(), which builds all this on
 * first use from the layout set last, so a layout has to be set before that. The bookkeeping of
 * blocks and heap lives in the RAM itself, where programs can read it.
 */
#include "platform/dos/arena.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/environment.h"
#include "platform/dos/program.h"
#include "platform/pc/machine.h"

namespace dos {
namespace {

// A000h is the 640 KB mark, where conventional memory and the block chain end.
constexpr uint16_t kTopSegment = 0xA000;
constexpr uint16_t kPspParas = 0x10;
// A free heap block keeps a 4-byte link and a 4-byte size in itself, so no block may be smaller
// than 8 bytes.
constexpr uint32_t kGranule = 8;
constexpr uint16_t kOutsideHandles = 32;

struct ArenaState {
  bool built = false;
  MemoryLayout layout;
  uint16_t door_psp = 0;
  uint16_t current_psp = 0;
  // The first control word is the linear address of the first free block, 0 for none; the second
  // is the top, from which memory has not been handed out yet.
  uint32_t heap_org = 0, heap_end = 0;  // linear; control words at heap_org
};

ArenaState& State() {
  static ArenaState state;
  return state;
}

// Kept apart from ArenaState so that a new layout leaves a built arena alone and outlives the
// reset in Build.
MemoryLayout& NextLayout() {
  static MemoryLayout layout;
  return layout;
}

uint8_t* Ram() {
  return pc::TheMachine().ram.Ram();
}

// Takes a linear address and copies bytes, so the address need not be aligned.
uint32_t Get32(uint32_t at) {
  uint32_t v;
  std::memcpy(&v, Ram() + at, 4);
  return v;
}
void Put32(uint32_t at, uint32_t v) {
  std::memcpy(Ram() + at, &v, 4);
}
uint16_t Get16(uint16_t seg, uint16_t ofs) {
  return pc::TheMachine().ram.PeekWord(seg, ofs);
}
void Put16(uint16_t seg, uint16_t ofs, uint16_t v) {
  pc::TheMachine().ram.PokeWord(seg, ofs, v);
}

void PutName(uint16_t mcb, const std::string& name) {
  if (State().layout.version_major < 4) return;
  uint8_t* p = Bytes(mcb, 8);
  std::memset(p, 0, 8);
  // A name of eight letters fills the field and has no terminating zero.
  std::memcpy(p, name.data(), std::min<size_t>(name.size(), 8));
}

// A minimal prefix: the INT 20h exit, top of memory, parent, handle table.
void WritePsp(uint16_t psp, uint16_t parent, uint16_t env) {
  uint8_t* p = Bytes(psp);
  std::memset(p, 0, 0x100);
  p[0] = 0xCD;
  p[1] = 0x20;
  Put16(psp, psp::kTopOfMemory, kTopSegment);
  Put16(psp, psp::kParent, parent);
  // The five standard handles start open, the other fifteen closed.
  for (int i = 0; i < 20; ++i)
    p[psp::kHandles + i] = i < 5 ? static_cast<uint8_t>(i) : psp::kClosed;
  Put16(psp, psp::kEnvironment, env);
  Put16(psp, psp::kHandleCount, 20);
  Put16(psp, psp::kHandlePointer, psp::kHandles);
  Put16(psp, psp::kHandlePointer + 2, psp);
  p[0x50] = 0xCD;  // INT 21h, RETF: the far-call entry to DOS
  p[0x51] = 0x21;
  p[0x52] = 0xCB;
  // An empty command tail: length 0, then the carriage return that the length does not count.
  p[psp::kTail] = 0;
  p[psp::kTail + 1] = '\r';
}

// The environment block: NAME=value strings, an empty one, then (DOS 3 and
// later) a count of 1 and the program's path.
std::string EnvironmentBlock(const std::string& path) {
  std::string block;
  for (const std::string& e : Environment()) {
    // A string that would take the block past 7000h bytes is left out, but a shorter one after it
    // may still fit.
    if (e.find('=') == std::string::npos || block.size() + e.size() + 1 > 0x7000) continue;
    block += e;
    block += '\0';
  }
  // With no strings at all the block still needs two zero bytes.
  if (block.empty()) block += '\0';
  block += '\0';
  if (State().layout.version_major >= 3) {
    block += '\x01';
    block += '\0';
    block += path;
    block += '\0';
  }
  return block;
}

void Build() {
  ArenaState& s = State();
  s = ArenaState{};
  // Set before anything is allocated: AllocateMemory below calls Arena(), which would otherwise
  // start another build. The layout is needed as early, since PutName and EnvironmentBlock read it
  // from the state.
  s.built = true;
  s.layout = NextLayout();
  const MemoryLayout& l = s.layout;
  const ProgramState& prog = Program();
  std::string path = prog.args.empty() ? std::string() : prog.args[0];

  uint16_t seg = l.first_mcb;
  WriteMcb(seg, {'M', kOwnerDos, l.dos_paras});
  PutName(seg, "SD");
  // A control block takes one paragraph ahead of its data, so a block of 20h paragraphs controlled
  // at 0800h puts the next one at 0821h.
  seg = static_cast<uint16_t>(seg + 1 + l.dos_paras);

  uint16_t parent = static_cast<uint16_t>(seg + 1);
  WriteMcb(seg, {'M', parent, l.parent_paras});
  PutName(seg, "PCEXPRES");
  // The parent is its own parent, which ends the chain of prefixes there.
  WritePsp(parent, parent, 0);
  seg = static_cast<uint16_t>(seg + 1 + l.parent_paras);

  std::string env = EnvironmentBlock(path);
  // Rounded up to whole paragraphs: 33 bytes take 3.
  auto env_paras = static_cast<uint16_t>((env.size() + 15) / 16);
  uint16_t env_seg = static_cast<uint16_t>(seg + 1);
  uint16_t door_mcb = static_cast<uint16_t>(seg + 1 + env_paras);
  s.door_psp = static_cast<uint16_t>(door_mcb + 1);
  // The environment belongs to the door, so the door's prefix segment had to be worked out before
  // this block is written.
  WriteMcb(seg, {'M', s.door_psp, env_paras});
  std::memcpy(Bytes(env_seg), env.data(), env.size());

  auto door_paras = static_cast<uint16_t>(kPspParas + l.image_paras + l.heap_paras);
  WriteMcb(door_mcb, {'M', s.door_psp, door_paras});
  PutName(door_mcb, ProgramName(path));
  WritePsp(s.door_psp, parent, env_seg);
  std::string tail;
  for (size_t i = 1; i < prog.args.size(); ++i) tail += " " + prog.args[i];
  // The length byte, 126 characters and the carriage return make 128 bytes, the second half of the
  // prefix.
  if (tail.size() > 126) tail.resize(126);
  uint8_t* p = Bytes(s.door_psp);
  p[psp::kTail] = static_cast<uint8_t>(tail.size());
  std::memcpy(p + psp::kTail + 1, tail.data(), tail.size());
  p[psp::kTail + 1 + tail.size()] = '\r';

  // The code is what the loader read from the program file; any fixed bytes do.
  uint32_t image = pc::RealMemory::Linear(s.door_psp, 0x100);
  uint32_t data = pc::RealMemory::Linear(static_cast<uint16_t>(s.door_psp + kPspParas), 0) +
                  static_cast<uint32_t>(l.image_paras) * 16 / 2;
  // Eight bytes a step: the fill is most of what building the arena costs a start.
  uint64_t x = 0x2F6E2B1u;
  uint8_t* ram = Ram();
  for (uint32_t a = image; a + 8 <= data; a += 8) {  // the image is whole paragraphs
    // The seed is fixed, so builds with the same layout write the same bytes.
    x = x * 6364136223846793005u + 1442695040888963407u;
    uint64_t v = x ^ (x >> 29);
    std::memcpy(ram + a, &v, 8);
  }
  s.heap_org =
      pc::RealMemory::Linear(static_cast<uint16_t>(s.door_psp + kPspParas + l.image_paras), 0);
  s.heap_end = s.heap_org + static_cast<uint32_t>(l.heap_paras) * 16;
  // The heap starts with no free block and its top 16 bytes in, past the control words.
  Put32(s.heap_org, 0);
  Put32(s.heap_org + 4, s.heap_org + 16);

  uint16_t free_mcb = static_cast<uint16_t>(door_mcb + 1 + door_paras);
  // The last block, marked 'Z', is sized to end exactly at A000h; the layout's blocks must leave
  // room below that.
  WriteMcb(free_mcb, {'Z', kOwnerFree, static_cast<uint16_t>(kTopSegment - free_mcb - 1)});
  // Must precede the allocation below, which makes the current prefix the owner.
  s.current_psp = s.door_psp;

  // A runtime that raises its handle count gets a table outside its prefix from
  // DOS 3.3 on, in a block of its own.
  bool outside = l.version_major > 3 || (l.version_major == 3 && l.version_minor >= 33);
  if (outside) {
    uint16_t table = 0, largest = 0;
    if (AllocateMemory((kOutsideHandles + 15) / 16, table, largest) == 0) {
      uint8_t* t = Bytes(table);
      std::memset(t, psp::kClosed, kOutsideHandles);
      // The open handles are copied out before the table in the prefix is closed. If the
      // allocation fails, the door keeps that table.
      std::memcpy(t, p + psp::kHandles, 20);
      Put16(s.door_psp, psp::kHandleCount, kOutsideHandles);
      Put16(s.door_psp, psp::kHandlePointer, 0);
      Put16(s.door_psp, psp::kHandlePointer + 2, table);
      std::memset(p + psp::kHandles, psp::kClosed, 20);
    }
  }
}

// Built on first use, and again after the machine was switched on anew.
ArenaState& Arena() {
  ArenaState& s = State();
  if (!s.built || !ValidMcb(s.layout.first_mcb)) Build();
  return s;
}

// Joins free blocks that follow the free block at `seg`.
void Coalesce(uint16_t seg) {
  Mcb m = ReadMcb(seg);
  while (m.type == 'M') {
    auto next = static_cast<uint16_t>(seg + 1 + m.size);
    if (!ValidMcb(next)) return;
    Mcb n = ReadMcb(next);
    if (n.owner != kOwnerFree) return;
    m.size = static_cast<uint16_t>(m.size + 1 + n.size);
    m.type = n.type;
  }
  WriteMcb(seg, m);
}

// Cuts a block to `paras`, the rest a free block of its own.
void Split(uint16_t seg, uint16_t paras) {
  Mcb m = ReadMcb(seg);
  if (m.size <= paras) return;
  auto rest = static_cast<uint16_t>(seg + 1 + paras);
  // The new control block costs a paragraph: 10 cut to 4 leaves a free block of 5. It inherits the
  // type, so a 'Z' moves on to the new last block.
  WriteMcb(rest, {m.type, kOwnerFree, static_cast<uint16_t>(m.size - paras - 1)});
  m.type = 'M';
  m.size = paras;
  WriteMcb(seg, m);
  Coalesce(rest);
}

}  // namespace

void SetMemoryLayout(const MemoryLayout& layout) {
  // A built arena keeps its old layout until ResetMemory or a restart of the machine causes a new
  // build.
  NextLayout() = layout;
}

const MemoryLayout& Layout() {
  return Arena().layout;
}

void ResetMemory() {
  // Nothing is cleared here; the next use builds over the old contents, so segments and heap
  // pointers obtained earlier no longer hold.
  State().built = false;
}

bool MemoryBuilt() {
  // Reads the state directly, because Arena() would build what is being asked about.
  const ArenaState& s = State();
  return s.built && ValidMcb(s.layout.first_mcb);
}

uint16_t DosVersion() {
  const MemoryLayout& l = Layout();
  // Major version in the low byte, minor in the high byte, as DOS reports it: 6.20 gives 1406h.
  return static_cast<uint16_t>(l.version_major | l.version_minor << 8);
}

uint16_t FirstMcb() {
  return Layout().first_mcb;
}

uint16_t CurrentPsp() {
  return Arena().current_psp;
}

void SetCurrentPsp(uint16_t psp) {
  // Blocks allocated from now on belong to this prefix.
  Arena().current_psp = psp;
}

uint16_t DoorPsp() {
  return Arena().door_psp;
}

uint8_t* Bytes(uint16_t seg, uint16_t ofs) {
  return pc::TheMachine().ram.Span(seg, ofs);
}

// The size is in paragraphs and leaves out the control block itself.
Mcb ReadMcb(uint16_t seg) {
  Mcb m;
  m.type = static_cast<char>(pc::TheMachine().ram.Peek(seg, 0));
  m.owner = Get16(seg, 1);
  m.size = Get16(seg, 3);
  return m;
}

void WriteMcb(uint16_t seg, const Mcb& m) {
  pc::TheMachine().ram.Poke(seg, 0, static_cast<uint8_t>(m.type));
  Put16(seg, 1, m.owner);
  Put16(seg, 3, m.size);
}

bool ValidMcb(uint16_t seg) {
  // Also stops a walk that has run up to the end of conventional memory.
  if (seg >= kTopSegment) return false;
  char t = static_cast<char>(pc::TheMachine().ram.Peek(seg, 0));
  return t == 'M' || t == 'Z';
}

// Takes the first free block that is large enough, from low memory up. When none is, `largest`
// holds the size of the biggest one seen, so a request for FFFFh paragraphs serves to ask for it.
uint16_t AllocateMemory(uint16_t paras, uint16_t& seg, uint16_t& largest) {
  ArenaState& s = Arena();
  largest = 0;
  uint16_t at = s.layout.first_mcb;
  for (;;) {
    if (!ValidMcb(at)) return error::kArenaTrashed;
    Mcb m = ReadMcb(at);
    if (m.owner == kOwnerFree) {
      Coalesce(at);
      m = ReadMcb(at);
      if (m.size >= paras) {
        Split(at, paras);
        // Read again because Split may have changed size and type, and it leaves the block marked
        // free until the owner is set here.
        m = ReadMcb(at);
        m.owner = s.current_psp;
        WriteMcb(at, m);
        seg = static_cast<uint16_t>(at + 1);
        return 0;
      }
      largest = std::max(largest, m.size);
    }
    // Tested after the size, so that the last block gets its chance too.
    if (m.type == 'Z') return error::kInsufficientMemory;
    at = static_cast<uint16_t>(at + 1 + m.size);
  }
}

uint16_t FreeMemory(uint16_t seg) {
  Arena();
  // `seg` is the first data segment, as AllocateMemory returned it; the control block lies one
  // paragraph before.
  auto mcb = static_cast<uint16_t>(seg - 1);
  if (!ValidMcb(mcb)) return error::kInvalidBlock;
  Mcb m = ReadMcb(mcb);
  m.owner = kOwnerFree;
  WriteMcb(mcb, m);
  return 0;
}

// Grows or shrinks a block in place and never moves it.
uint16_t ResizeMemory(uint16_t seg, uint16_t paras, uint16_t& largest) {
  Arena();
  largest = 0;
  auto mcb = static_cast<uint16_t>(seg - 1);
  if (!ValidMcb(mcb)) return error::kInvalidBlock;
  Mcb m = ReadMcb(mcb);
  if (paras <= m.size) {
    Split(mcb, paras);
    return 0;
  }
  // What the block could reach with the free blocks right after it.
  uint32_t reach = m.size;
  char type = m.type;
  auto next = static_cast<uint16_t>(mcb + 1 + m.size);
  while (type == 'M' && ValidMcb(next) && ReadMcb(next).owner == kOwnerFree) {
    Mcb n = ReadMcb(next);
    // Each free neighbour adds its control paragraph as well: 10 followed by free blocks of 4 and
    // 3 reaches 10 + 5 + 4 = 19.
    reach += 1u + n.size;
    type = n.type;
    next = static_cast<uint16_t>(next + 1 + n.size);
  }
  if (reach < paras) {
    // Nothing has been written yet, so a refused request leaves the chain as it was.
    largest = static_cast<uint16_t>(std::min<uint32_t>(reach, 0xFFFF));
    return error::kInsufficientMemory;
  }
  // The block first takes everything in reach, then Split hands back the surplus: 19 cut to 12
  // leaves a free block of 6.
  m.size = static_cast<uint16_t>(reach);
  m.type = type;
  WriteMcb(mcb, m);
  Split(mcb, paras);
  return 0;
}

void* HeapAlloc(size_t size) {
  ArenaState& s = Arena();
  // Rounds up to whole granules: 0 becomes 8, 13 becomes 16.
  uint32_t n = static_cast<uint32_t>((std::max<size_t>(size, kGranule) + kGranule - 1) / kGranule *
                                     kGranule);
  // Tests the size as given, because `n` is cut to 32 bits and could come out small for a huge
  // request.
  if (size > s.heap_end - s.heap_org) return nullptr;
  // First fit in the free list (address order), else from the top.
  uint32_t prev = s.heap_org;  // the list head sits where a block's link would
  for (uint32_t b = Get32(s.heap_org); b != 0; prev = b, b = Get32(b)) {
    uint32_t bsize = Get32(b + 4);
    if (bsize < n) continue;
    if (bsize == n) {
      Put32(prev, Get32(b));
    } else {
      // The front is handed out and the rest takes its place in the list, which keeps the address
      // order. Sizes are multiples of 8, so the rest has room for its link and size.
      uint32_t rest = b + n;
      Put32(rest, Get32(b));
      Put32(rest + 4, bsize - n);
      Put32(prev, rest);
    }
    return Ram() + b;
  }
  uint32_t top = Get32(s.heap_org + 4);
  if (s.heap_end - top < n) return nullptr;
  Put32(s.heap_org + 4, top + n);
  return Ram() + top;
}

// Blocks carry no header, so the caller must pass the size it gave HeapAlloc; another would free
// the wrong number of bytes.
void HeapFree(void* block, size_t size) {
  if (!block) return;
  ArenaState& s = Arena();
  uint32_t n = static_cast<uint32_t>((std::max<size_t>(size, kGranule) + kGranule - 1) / kGranule *
                                     kGranule);
  auto at = static_cast<uint32_t>(static_cast<uint8_t*>(block) - Ram());
  uint32_t prev = s.heap_org, b = Get32(s.heap_org);
  // Finds the free neighbours on both sides, as the list is kept in address order.
  while (b != 0 && b < at) {
    prev = b;
    b = Get32(b);
  }
  Put32(at, b);
  Put32(at + 4, n);
  Put32(prev, at);
  if (b != 0 && at + n == b) {  // joins the next free block
    Put32(at, Get32(b));
    Put32(at + 4, n + Get32(b + 4));
  }
  // At the list head there is no earlier block: the word after it is the heap's top, not a size.
  // Joining the next block first means this join takes in all three.
  if (prev != s.heap_org && prev + Get32(prev + 4) == at) {  // and the one before
    Put32(prev, Get32(at));
    Put32(prev + 4, Get32(prev + 4) + Get32(at + 4));
    at = prev;
  }
  // A free block at the top goes back to the top.
  if (at + Get32(at + 4) == Get32(s.heap_org + 4)) {
    // The predecessor is searched for anew, because after a join `at` may be the former `prev`,
    // whose own predecessor was not kept.
    uint32_t p = s.heap_org;
    while (Get32(p) != at) p = Get32(p);
    Put32(p, 0);
    Put32(s.heap_org + 4, at);
  }
}

size_t HeapFreeBytes() {
  ArenaState& s = Arena();
  // The untouched part above the top plus the free blocks; a single request below this total can
  // still fail when the space is in pieces.
  size_t total = s.heap_end - Get32(s.heap_org + 4);
  for (uint32_t b = Get32(s.heap_org); b != 0; b = Get32(b)) total += Get32(b + 4);
  return total;
}

void GetInterruptVector(uint8_t n, uint16_t& seg, uint16_t& ofs) {
  pc::TheMachine().ram.VectorAddress(n, seg, ofs);
}

std::string ProgramName(const std::string& path) {
  // The directory goes first, so a dot in it does not cut the name: "C:\MY.DIR\askdoor.exe" gives
  // "ASKDOOR".
  size_t start = path.find_last_of("\\/:");
  std::string name = path.substr(start == std::string::npos ? 0 : start + 1);
  name = name.substr(0, name.find('.'));
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return name.substr(0, 8);
}

}  // namespace dos
