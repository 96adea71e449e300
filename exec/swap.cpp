// The swap engine: the door's image written to the swap space and read back around a
// child's run, the resident stub in the prefix, the child's handles and redirections.
#include "exec/swap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "exec/swap_space.h"
#include "platform/dos/arena.h"
#include "platform/dos/exec.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"
#include "platform/pc/machine.h"

// Shared with the swap space code: PrepareSwap fills it before a swapping run, ExecWithSwap itself
// otherwise. Kind and Handle together tell ReleaseSwapSpace what is still held.
SwapStateRecord SwapState;

namespace swap_detail {

uint8_t* At(uint16_t seg, uint16_t ofs, uint32_t count) {
  return pc::TheMachine().ram.Span(seg, ofs, count);
}

uint32_t Linear(uint16_t seg, uint16_t ofs) {
  return pc::RealMemory::Linear(seg, ofs);
}

// With OfsOf, splits a linear address so that the offset stays below 16: 0x12345 becomes
// 0x1234:0x0005.
uint16_t SegOf(uint32_t linear) {
  return static_cast<uint16_t>(linear >> 4);
}
uint16_t OfsOf(uint32_t linear) {
  return static_cast<uint16_t>(linear & 15);
}

// Where the execution library's resident code lies in the door's image.
uint32_t CodeStart(uint16_t psp) {
  return Linear(psp) + static_cast<uint32_t>(dos::Layout().exec_code_para) * 16;
}

// Compares the end of the code with the 88 * 16 = 1408 bytes that stay; when false, PrepareSwap
// and ExecWithSwap stop with ExecEngineResident.
bool CodeAboveResidentPart(uint16_t psp) {
  return CodeStart(psp) + dos::Layout().exec_code_bytes > Linear(psp) + stub::Paragraphs * 16u;
}

// An MCB lies one paragraph before its block, so mcb + 1 is the segment to compare. The door's own
// block is handled apart, and an environment kept resident must be neither streamed nor freed.
bool IsFurtherBlock(uint16_t mcb, const dos::Mcb& m) {
  if (m.owner != SwapState.OwnBlock || mcb + 1 == SwapState.OwnBlock) return false;
  return !(SwapState.EnvResident && mcb + 1 == SwapState.EnvBlock);
}

// The further blocks of the door in chain order, from `from` on.
std::vector<uint16_t> FurtherBlocks(uint16_t from) {
  // The next MCB follows this one and its size: from 0x2000 with size 0x10 to 0x2011. The result
  // is a snapshot, so Shrink can free blocks while going through it.
  std::vector<uint16_t> blocks;
  for (uint16_t at = from; dos::ValidMcb(at);) {
    dos::Mcb m = dos::ReadMcb(at);
    if (IsFurtherBlock(at, m)) blocks.push_back(at);
    if (m.type == 'Z') break;
    at = static_cast<uint16_t>(at + 1 + m.size);
  }
  return blocks;
}

}  // namespace swap_detail

using namespace swap_detail;

namespace {

// The door's bytes of the resident area while the stub is there.
std::array<uint8_t, stub::SavedBytes> saved_area;
pc::InterruptHandler saved_int0;

// One paragraph in the stub's area: the block's MCB, its size and how many blocks follow it (2, 1,
// 0 for three blocks). SwapOut sends one ahead of each further block, and SwapIn learns from it
// where the block belongs.
void WriteDescriptor(uint16_t mcb, uint16_t size, uint16_t remaining) {
  uint8_t* d = At(SwapState.OwnBlock, stub::Descriptor, 16);
  std::memset(d, 0, 16);
  std::memcpy(d, &mcb, 2);
  std::memcpy(d + 2, &size, 2);
  std::memcpy(d + 4, &remaining, 2);
}

// 0, ExecBlockGone or ExecSwapSpaceFailed.
uint16_t SwapOut() {
  uint16_t psp = SwapState.OwnBlock;
  Stream stream(true);
  if (!stream.Move(Linear(psp) + stub::Paragraphs * 16u,
                   (static_cast<uint32_t>(SwapState.OwnParagraphs) - stub::Paragraphs) * 16))
    return ExecSwapSpaceFailed;
  // The chain is walked anew because it may have changed since PrepareSwap counted it. Fewer
  // blocks, or another one in first place, ends the attempt.
  std::vector<uint16_t> blocks =
      SwapState.FirstBlock ? FurtherBlocks(SwapState.FirstBlock) : std::vector<uint16_t>{};
  if (blocks.size() < SwapState.BlockCount ||
      (SwapState.BlockCount > 0 && blocks[0] != SwapState.FirstBlock))
    return ExecBlockGone;
  for (uint16_t i = 0; i < SwapState.BlockCount; ++i) {
    uint16_t mcb = blocks[i];
    uint16_t size = dos::ReadMcb(mcb).size;
    WriteDescriptor(mcb, size, static_cast<uint16_t>(SwapState.BlockCount - i - 1));
    if (!stream.Move(Linear(psp, stub::Descriptor), 16) ||
        !stream.Move(Linear(static_cast<uint16_t>(mcb + 1)), static_cast<uint32_t>(size) * 16))
      return ExecSwapSpaceFailed;
  }
  if (SwapState.Kind == SwapEms) {
    pc::Registers r;
    r.ax = 0x4400;
    r.bx = 0xFFFF;  // unmap
    r.dx = SwapState.Handle;
    EmsCall(r);
  }
  // The file is closed for the run, and SwapIn opens it again by name. Handle 0 tells the later
  // clean-up that nothing is open.
  if (SwapState.Kind == SwapFile) {
    dos::Close(SwapState.Handle);
    SwapState.Handle = 0;
  }
  return 0;
}

// A block made again at its old address out of free memory.
bool Recreate(uint16_t mcb, uint16_t size) {
  // The MCBs are written directly because the block must return to one fixed address, where the
  // door's pointers expect it; an ordinary allocation would choose the place itself.
  for (uint16_t at = dos::FirstMcb(); dos::ValidMcb(at);) {
    dos::Mcb m = dos::ReadMcb(at);
    uint32_t end = static_cast<uint32_t>(at) + 1 + m.size;  // first paragraph after it
    // Free blocks in a row are one piece of free memory.
    while (m.owner == dos::kOwnerFree && m.type == 'M' &&
           dos::ValidMcb(static_cast<uint16_t>(end)) &&
           dos::ReadMcb(static_cast<uint16_t>(end)).owner == dos::kOwnerFree) {
      // Joined in the local copy only; the chain changes once a fit is found. Taking over the type
      // carries a 'Z' along when the last block is swallowed.
      dos::Mcb next = dos::ReadMcb(static_cast<uint16_t>(end));
      m.type = next.type;
      end += 1u + next.size;
      m.size = static_cast<uint16_t>(end - at - 1);
    }
    // The MCB and its block must lie wholly inside the piece. With free memory from 0x3000 to
    // 0x4000, MCB 0x3100 and size 0x200, the piece splits into 0xFF free paragraphs, the block,
    // and a free rest at 0x3301 of size 0xCFE.
    if (m.owner == dos::kOwnerFree && at <= mcb && static_cast<uint32_t>(mcb) + 1 + size <= end) {
      if (at < mcb) {  // the free memory before it stays free
        dos::WriteMcb(at, {'M', dos::kOwnerFree, static_cast<uint16_t>(mcb - at - 1)});
        m.size = static_cast<uint16_t>(end - mcb - 1);
      }
      // The last piece written inherits the type, so a 'Z' stays at the end of the chain.
      char type = m.type;
      if (static_cast<uint32_t>(mcb) + 1 + size < end) {
        auto rest = static_cast<uint16_t>(mcb + 1 + size);
        dos::WriteMcb(rest, {type, dos::kOwnerFree, static_cast<uint16_t>(end - rest - 1)});
        type = 'M';
      }
      dos::WriteMcb(mcb, {type, SwapState.OwnBlock, size});
      return true;
    }
    if (m.type == 'Z') break;
    at = static_cast<uint16_t>(end);
  }
  return false;
}

// The door comes back, or the process ends with 255: its memory is lost. (A
// failed XMS move ends it so too; level 0 would tell the board it ended well.)
void SwapIn() {
  uint16_t psp = SwapState.OwnBlock;
  auto cannot_return = [](int level) {
    if (SwapState.Kind == SwapFile) {
      if (SwapState.Handle) dos::Close(SwapState.Handle);
      DeleteSwapFile();
    }
    dos::Terminate(level);
  };
  const int failure_level = 255;
  uint16_t largest = 0;
  // The door's own block must have its old size again before the stream writes into it.
  if (dos::ResizeMemory(psp, SwapState.OwnParagraphs, largest)) cannot_return(255);
  if (SwapState.Kind == SwapFile) {
    uint16_t h = 0;
    if (dos::Open(SwapState.FileName, dos::open_mode::kRead, h)) cannot_return(255);
    SwapState.Handle = h;
  }
  // Reads in the order SwapOut wrote: the own block, then a descriptor and its block for each
  // further one.
  Stream stream(false);
  if (!stream.Move(Linear(psp) + stub::Paragraphs * 16u,
                   (static_cast<uint32_t>(SwapState.OwnParagraphs) - stub::Paragraphs) * 16))
    cannot_return(failure_level);
  for (uint16_t i = 0; i < SwapState.BlockCount; ++i) {
    if (!stream.Move(Linear(psp, stub::Descriptor), 16)) cannot_return(failure_level);
    uint16_t mcb = 0, size = 0;
    std::memcpy(&mcb, At(psp, stub::Descriptor), 2);
    std::memcpy(&size, At(psp, stub::Descriptor + 2), 2);
    // The block is claimed in the chain before its bytes arrive; otherwise they could land on
    // memory that belongs to something else.
    if (!Recreate(mcb, size)) cannot_return(255);
    if (!stream.Move(Linear(static_cast<uint16_t>(mcb + 1)), static_cast<uint32_t>(size) * 16))
      cannot_return(failure_level);
  }
}

// --- redirection ----------------------------------------------------------------

struct Redirected {
  bool active = false;
  uint16_t saved = 0;
};

// Needs a non-empty name, which Redirect sees to. For output, "OUT.TXT" is created anew, while
// ">OUT.TXT" is opened and positioned at its end, or created when it is not found.
uint16_t OpenRedirection(int which, const Text& name, uint16_t& handle) {
  std::string n = name.str();
  if (which == 0) return dos::Open(n, dos::open_mode::kRead, handle);
  if (n[0] != '>') return dos::Create(n, 0, handle);
  n.erase(0, 1);
  uint16_t e = dos::Open(n, dos::open_mode::kWrite, handle);
  if (e == dos::error::kFileNotFound) return dos::Create(n, 0, handle);
  if (e) return e;
  uint32_t at = 0;
  return dos::Seek(handle, dos::kSeekEnd, 0, at);
}

// Copes with a Redirect that stopped half way: only slots marked active are put back, and clearing
// the mark makes a second call do nothing.
void UndoRedirections(std::array<Redirected, 3>& r) {
  for (uint16_t i = 0; i < 3; ++i) {
    if (!r[i].active) continue;
    dos::ForceDuplicate(r[i].saved, i);
    dos::Close(r[i].saved);
    r[i].active = false;
  }
}

uint16_t Redirect(const std::array<Text, 3>& names, std::array<Redirected, 3>& r) {
  for (uint16_t i = 0; i < 3; ++i) {
    if (names[i].empty()) continue;
    uint16_t file = 0;
    if (uint16_t e = OpenRedirection(i, names[i], file)) return e;
    uint16_t saved = 0;
    if (uint16_t e = dos::Duplicate(i, saved)) {
      dos::Close(file);
      return e;
    }
    // Recorded before the handle is replaced, so that UndoRedirections also closes the duplicate
    // when ForceDuplicate fails.
    r[i] = {true, saved};
    pc::TheMachine().ram.PokeWord(SwapState.OwnBlock,
                                  static_cast<uint16_t>(stub::SavedStdHandles + 2 * i), saved);
    uint16_t e = dos::ForceDuplicate(file, i);
    dos::Close(file);
    if (e) return e;
  }
  return 0;
}

// --- the handle table -------------------------------------------------------------

// The prefix's own table, which the child's run may fill while the door's table
// lives outside it.
std::array<uint8_t, 20> prefix_table;

// Keeps 26 bytes: 20 entries, the table pointer at 20 and the count at 24. The entries are read
// through the pointer because the table may lie outside the prefix. Must run before
// HandlesForChild changes them.
void SaveHandleTable(uint16_t psp) {
  pc::RealMemory& ram = pc::TheMachine().ram;
  std::memcpy(prefix_table.data(), At(psp, dos::psp::kHandles, 20), 20);
  uint8_t* saved = At(psp, stub::SavedHandles, 26);
  uint16_t ofs = ram.PeekWord(psp, dos::psp::kHandlePointer);
  uint16_t seg = ram.PeekWord(psp, dos::psp::kHandlePointer + 2);
  std::memcpy(saved, At(seg, ofs, 20), 20);
  std::memcpy(saved + 20, At(psp, dos::psp::kHandlePointer), 4);
  std::memcpy(saved + 24, At(psp, dos::psp::kHandleCount), 2);
}

// The child sees the first five handles only.
void HandlesForChild(uint16_t psp) {
  pc::RealMemory& ram = pc::TheMachine().ram;
  uint8_t* table = At(psp, dos::psp::kHandles, 20);
  uint16_t seg = ram.PeekWord(psp, dos::psp::kHandlePointer + 2);
  bool outside = seg != psp || ram.PeekWord(psp, dos::psp::kHandlePointer) != dos::psp::kHandles;
  uint16_t v = dos::DosVersion();
  int major = v & 0xFF, minor = v >> 8;
  if (outside && (major > 3 || (major == 3 && minor >= 33))) {
    // An outside table may lie in memory the door gives up, so the first five entries move into
    // the prefix and DOS is pointed there.
    std::memcpy(table, At(psp, stub::SavedHandles), 5);
    ram.PokeWord(psp, dos::psp::kHandlePointer, dos::psp::kHandles);
    ram.PokeWord(psp, dos::psp::kHandlePointer + 2, psp);
    ram.PokeWord(psp, dos::psp::kHandleCount, 20);
  }
  // The pointer is read again because the branch above may have changed it; entries 5 to 19 are
  // closed in the table now in force.
  uint8_t* current = At(ram.PeekWord(psp, dos::psp::kHandlePointer + 2),
                        ram.PeekWord(psp, dos::psp::kHandlePointer), 20);
  std::memset(current + 5, dos::psp::kClosed, 15);
}

// Pointer and count go back first, because the entries are then written through that pointer. Must
// come before PutAreaBack, which overwrites the saved copy at 0x92.
void RestoreHandleTable(uint16_t psp) {
  uint8_t* saved = At(psp, stub::SavedHandles, 26);
  std::memcpy(At(psp, dos::psp::kHandlePointer), saved + 20, 4);
  std::memcpy(At(psp, dos::psp::kHandleCount), saved + 24, 2);
  pc::RealMemory& ram = pc::TheMachine().ram;
  uint8_t* table = At(ram.PeekWord(psp, dos::psp::kHandlePointer + 2),
                      ram.PeekWord(psp, dos::psp::kHandlePointer), 20);
  std::memcpy(table, saved, 20);
  if (table != At(psp, dos::psp::kHandles))
    std::memcpy(At(psp, dos::psp::kHandles, 20), prefix_table.data(), 20);
}

// --- the stub ------------------------------------------------------------------------

void WriteStubState(uint16_t psp) {
  // Packed byte by byte: the flag at 10 takes one byte, so BlockCount starts at the odd offset 11.
  // The 81 bytes of the name end at 99, within the 100 bytes before Descriptor.
  uint8_t* s = At(psp, stub::State, stub::Descriptor - stub::State);
  std::memset(s, 0, stub::Descriptor - stub::State);
  auto put16 = [&s](int at, uint16_t v) { std::memcpy(s + at, &v, 2); };
  put16(0, SwapState.XmsEntryOfs);
  put16(2, SwapState.XmsEntrySeg);
  put16(4, SwapState.OwnBlock);
  put16(6, SwapState.FirstBlock);
  put16(8, SwapState.EnvBlock);
  s[10] = SwapState.EnvResident;
  put16(11, SwapState.BlockCount);
  put16(13, SwapState.EmsFrame);
  put16(15, SwapState.Handle);
  s[17] = static_cast<uint8_t>(SwapState.Kind);
  std::memcpy(s + 18, SwapState.FileName, sizeof SwapState.FileName);
}

// Copies from the door's image, so it must run after the area is saved and before Shrink gives
// that memory up. The routines follow the return code in the order EMS, XMS, file, at 438, 606 and
// 774; the kinds that do not swap get the file routine too.
void InstallStub(uint16_t psp) {
  uint8_t* code = pc::TheMachine().ram.Ram() + CodeStart(psp);
  std::memcpy(At(psp, stub::ReturnCode, stub::ReturnCodeBytes), code, stub::ReturnCodeBytes);
  int routine = SwapState.Kind == SwapEms ? 0 : SwapState.Kind == SwapXms ? 1 : 2;
  std::memcpy(At(psp, stub::SwapIn, stub::SwapInBytes),
              code + stub::ReturnCodeBytes + routine * stub::SwapInBytes, stub::SwapInBytes);
  WriteStubState(psp);
  if (SwapState.BlockCount > 0) {
    dos::Mcb m = dos::ReadMcb(SwapState.FirstBlock);
    WriteDescriptor(SwapState.FirstBlock, m.size, static_cast<uint16_t>(SwapState.BlockCount - 1));
  }
}

// Overwrites everything the stub kept, the saved handle table included, so whatever is still
// needed from there must be taken out first.
void PutAreaBack(uint16_t psp) {
  std::memcpy(At(psp, stub::SavedFrom, stub::SavedBytes), saved_area.data(), stub::SavedBytes);
}

// The command tail and the two FCBs DOS parses from it.
void BuildTail(uint16_t psp, const Text& command_line) {
  // ExecWithSwap admits at most 126 characters, so length, text and CR fit the 128 bytes. The
  // length leaves out the CR: "/C DIR" gives 6, with the CR at 7.
  uint8_t* t = At(psp, stub::CommandTail, 128);
  t[0] = static_cast<uint8_t>(command_line.size());
  std::memcpy(t + 1, command_line.data(), command_line.size());
  t[1 + command_line.size()] = '\r';
  uint8_t result = 0;
  size_t used = dos::ParseFileName(command_line.view(), At(psp, stub::Fcb1, 16), result);
  dos::ParseFileName(command_line.view().substr(used), At(psp, stub::Fcb2, 16), result);
}

void BuildExecBlock(uint16_t psp, uint16_t env_seg) {
  pc::RealMemory& ram = pc::TheMachine().ram;
  ram.PokeWord(psp, stub::ExecBlock + dos::exec_block::kEnvironment, env_seg);
  ram.PokeWord(psp, stub::ExecBlock + dos::exec_block::kTail, stub::CommandTail);
  ram.PokeWord(psp, stub::ExecBlock + dos::exec_block::kTail + 2, psp);
  ram.PokeWord(psp, stub::ExecBlock + dos::exec_block::kFcb1, stub::Fcb1);
  ram.PokeWord(psp, stub::ExecBlock + dos::exec_block::kFcb1 + 2, psp);
  ram.PokeWord(psp, stub::ExecBlock + dos::exec_block::kFcb2, stub::Fcb2);
  ram.PokeWord(psp, stub::ExecBlock + dos::exec_block::kFcb2 + 2, psp);
}

// Frees what the door owns beyond the resident part.
void Shrink(uint16_t psp, uint16_t resident_paras) {
  uint16_t largest = 0;
  dos::ResizeMemory(psp, resident_paras, largest);
  for (uint16_t mcb : FurtherBlocks(dos::FirstMcb())) {
    dos::FreeMemory(static_cast<uint16_t>(mcb + 1));
    // The environment may be among the freed blocks, and the prefix must not go on pointing at it.
    // ExecWithSwap writes the pointer back after SwapIn.
    if (mcb + 1 == pc::TheMachine().ram.PeekWord(psp, dos::psp::kEnvironment))
      pc::TheMachine().ram.PokeWord(psp, dos::psp::kEnvironment, 0);
  }
}

}  // namespace

// Saves the resident area, copies the door out, sets up stub, handles and parameters, shrinks,
// runs the child and undoes it all. SwapOut only copies and nothing is freed before Shrink, so a
// failure up to there restores handles and area without a SwapIn.
uint16_t ExecWithSwap(int32_t options, const Text& program, const Text& command_line,
                      const std::string& environment, const std::array<Text, 3>& redirections) {
  int kind = options == SwapRunAndEnd ? SwapRunAndEnd : options == 0 ? SwapNone : SwapState.Kind;
  uint16_t psp = dos::DoorPsp();
  // For positive options PrepareSwap has already filled the state, and clearing it would lose the
  // reservation; the other cases start from an empty record.
  if (options > 0) {
    SwapState.OwnBlock = psp;
  } else {
    SwapState = SwapStateRecord{};
    SwapState.OwnBlock = psp;
    SwapState.OwnParagraphs = dos::ReadMcb(static_cast<uint16_t>(psp - 1)).size;
    SwapState.EnvBlock = pc::TheMachine().ram.PeekWord(psp, dos::psp::kEnvironment);
    SwapState.Kind = kind;
  }
  if (!CodeAboveResidentPart(psp)) {
    ReleaseSwapSpace();
    return ExecEngineResident;
  }
  if (kind > 0 && kind != SwapEms && kind != SwapXms && kind != SwapFile) return ExecBadSwapKind;
  if (kind == SwapNone && options > 0) return ExecBadSwapKind;
  // DOS takes 126 characters of tail and a path of 127; longer ones are refused,
  // not cut into another command.
  if (command_line.size() > 126 || program.size() > 127 || program.empty()) {
    ReleaseSwapSpace();
    return static_cast<uint16_t>(ExecNotStarted + (program.empty() || program.size() > 127
                                                       ? dos::error::kPathNotFound
                                                       : dos::error::kBadRequestLength));
  }

  // 2, 3: the door's own bytes of the resident area aside, the stream out.
  std::memcpy(saved_area.data(), At(psp, stub::SavedFrom, stub::SavedBytes), stub::SavedBytes);
  if (kind > 0) {
    if (uint16_t e = SwapOut()) {
      PutAreaBack(psp);
      ReleaseSwapSpace();
      return e;
    }
  }

  // 4..6: the stub, the handles the child sees, the redirections.
  InstallStub(psp);
  SaveHandleTable(psp);
  HandlesForChild(psp);
  std::array<Redirected, 3> redirected{};
  // Undone before the handle table is restored: the saved duplicates are entries of the table in
  // force now, and restoring it first would overwrite them. The same order holds after the run.
  if (uint16_t e = Redirect(redirections, redirected)) {
    UndoRedirections(redirected);
    RestoreHandleTable(psp);
    PutAreaBack(psp);
    ReleaseSwapSpace();
    return static_cast<uint16_t>(ExecBadRedirection + e);
  }

  // 7: the EXEC block, the tail and FCBs, the path; the environment.
  BuildTail(psp, command_line);
  uint8_t* path = At(psp, stub::ProgramPath, 128);
  std::memset(path, 0, 128);
  std::memcpy(path, program.data(), program.size());
  uint16_t resident = stub::Paragraphs;
  uint16_t env_seg = SwapState.EnvBlock;  // the door's own, named so it is read before it is freed
  uint16_t env_block = 0;                 // a block of our own when not swapping
  // Rounded up to whole paragraphs: 33 bytes take 3.
  auto env_paras = static_cast<uint16_t>((environment.size() + 15) / 16);
  if (!environment.empty()) {
    if (kind == SwapNone) {
      uint16_t largest = 0;
      if (dos::AllocateMemory(env_paras, env_block, largest)) {
        UndoRedirections(redirected);
        RestoreHandleTable(psp);
        PutAreaBack(psp);
        return ExecNotStarted + dos::error::kInsufficientMemory;
      }
      env_seg = env_block;
    } else {
      // The environment goes right after the stub, at 0x1058 for a prefix at 0x1000, and the
      // resident part grows by it. The bytes there are already in the stream, or not needed again
      // when the door is to end.
      env_seg = static_cast<uint16_t>(psp + stub::Paragraphs);
      resident = static_cast<uint16_t>(resident + env_paras);
    }
  }
  BuildExecBlock(psp, env_seg);

  // 8: the stub's stack; divide errors of the child's run return at once.
  pc::TheMachine().ram.PokeWord(psp, stub::CallerStack, 0xFFFE);
  pc::TheMachine().ram.PokeWord(psp, stub::CallerStack + 2, psp);
  uint16_t int0_seg = 0, int0_ofs = 0;
  dos::GetInterruptVector(0, int0_seg, int0_ofs);
  pc::TheMachine().ram.PokeWord(psp, stub::SavedInt0, int0_ofs);
  pc::TheMachine().ram.PokeWord(psp, stub::SavedInt0 + 2, int0_seg);
  saved_int0 = pc::TheMachine().cpu.GetVector(0);
  pc::TheMachine().cpu.SetVector(0, [](pc::Registers&) {});

  // 9: the resident code.
  if (!environment.empty())
    std::memcpy(At(env_seg, 0, static_cast<uint32_t>(environment.size())), environment.data(),
                environment.size());
  // Comes after the stub and the environment are copied, since both are built from memory that is
  // freed here.
  if (kind != SwapNone) Shrink(psp, resident);
  uint16_t exec_error = dos::Exec(psp, stub::ProgramPath, psp, stub::ExecBlock);
  UndoRedirections(redirected);
  // Nothing was streamed for this kind, so there is no way back: the process ends with the child's
  // exit code, or 255 if the child did not start.
  if (kind == SwapRunAndEnd) dos::Terminate(exec_error ? 255 : dos::ReturnCode() & 0xFF);
  if (kind > 0) {
    SwapIn();
    ReleaseSwapSpace();
    // Shrink may have cleared this pointer; the block is at its old address again.
    pc::TheMachine().ram.PokeWord(psp, dos::psp::kEnvironment, SwapState.EnvBlock);
  }
  if (env_block) dos::FreeMemory(env_block);

  // 10: back in the door.
  RestoreHandleTable(psp);
  pc::TheMachine().cpu.SetVector(0, saved_int0);
  saved_int0 = nullptr;
  PutAreaBack(psp);
  SwapState.Kind = SwapNone;
  // DOS error 2 gives 0x0302; a child that ended normally with exit code 5 gives 0x0005.
  return exec_error ? static_cast<uint16_t>(ExecNotStarted + exec_error) : dos::ReturnCode();
}

// Only forgets: space still reserved is not released, so this belongs before the first
// PrepareSwap.
void InitSwapEngine() {
  SwapState = SwapStateRecord{};
  saved_int0 = nullptr;
}
