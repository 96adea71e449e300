// The swap space: EMS pages, an XMS block or a file, tried in the options' order,
// reserved whole before the door goes out, the file's name and place chosen, and the
// stream's steps through each kind.
#include "exec/swap_space.h"

#include <cstring>
#include <string>

#include "exec/child_environment.h"
#include "exec/swap.h"
#include "platform/dos/arena.h"
#include "platform/dos/files.h"
#include "platform/dos/program.h"

using namespace swap_detail;

namespace swap_detail {

// --- the swap space ---------------------------------------------------------

bool EmsCall(pc::Registers& r) {
  // The EMS manager answers with its status in AH, zero for success; results stay in r for the
  // caller.
  pc::TheMachine().cpu.Intr(0x67, r);
  return r.ah() == 0;
}

// The XMS driver is called at its entry point, not by interrupt, so TryXms must have stored that
// address first. AX = 1 is success.
bool XmsCall(pc::Registers& r) {
  pc::TheMachine().ram.CallFar(SwapState.XmsEntrySeg, SwapState.XmsEntryOfs, r);
  return r.ax == 1;
}

void DeleteSwapFile() {
  dos::Delete(SwapState.FileName);
}

// An EMS step ends with the page, because one page is mapped at a time: with pages of 16384 bytes,
// position 16000 allows 384.
uint32_t Stream::Step(uint32_t bytes) const {
  switch (SwapState.Kind) {
    case SwapEms:
      return std::min(bytes, kEmsPage - position_ % kEmsPage);
    case SwapXms:
      return std::min(bytes, kStepParas * 16);
    default:
      return bytes < kLastStepParas * 16 ? bytes : kStepParas * 16;
  }
}

bool Stream::MoveStep(uint32_t linear, uint32_t n) {
  uint8_t* memory = At(SegOf(linear), OfsOf(linear), n);
  if (!memory) return false;
  switch (SwapState.Kind) {
    case SwapEms: {
      auto page = static_cast<uint16_t>(position_ / kEmsPage);
      // The page is mapped only when it changes, so steps within one page cost no further call.
      if (page != mapped_) {
        pc::Registers r;
        r.ax = 0x4400;  // physical page 0
        r.bx = page;
        r.dx = SwapState.Handle;
        if (!EmsCall(r)) return false;
        mapped_ = page;
      }
      uint8_t* frame = At(SwapState.EmsFrame, static_cast<uint16_t>(position_ % kEmsPage), n);
      if (!frame) return false;
      if (out_)
        std::memcpy(frame, memory, n);
      else
        std::memcpy(memory, frame, n);
      return true;
    }
    case SwapXms: {
      // The parameters lie in the stub's area, whose own bytes ExecWithSwap sets aside before
      // streaming. They are length, source handle and offset, target handle and offset; handle 0
      // means conventional memory, its offset then given as segment and offset.
      uint8_t* m = At(SwapState.OwnBlock, stub::MoveBlock, 16);
      auto put32 = [m](int at, uint32_t v) { std::memcpy(m + at, &v, 4); };
      auto put16 = [m](int at, uint16_t v) { std::memcpy(m + at, &v, 2); };
      uint32_t real = static_cast<uint32_t>(SegOf(linear)) << 16 | OfsOf(linear);
      put32(0, n);
      put16(4, out_ ? 0 : SwapState.Handle);
      put32(6, out_ ? real : position_);
      put16(10, out_ ? SwapState.Handle : 0);
      put32(12, out_ ? position_ : real);
      pc::Registers r;
      r.set_ah(0x0B);
      r.ds = SwapState.OwnBlock;
      r.si = stub::MoveBlock;
      return XmsCall(r);
    }
    default: {
      uint16_t done = 0;
      auto count = static_cast<uint16_t>(n);
      uint16_t e = out_ ? dos::Write(SwapState.Handle, memory, count, done)
                        : dos::Read(SwapState.Handle, memory, count, done);
      // DOS reports a full disk as a short count without an error, so the count is compared too.
      return e == 0 && done == count;
    }
  }
}

}  // namespace swap_detail

namespace {

// Checks the driver's name in the segment of vector 0x67 before calling it, since without a
// manager that vector leads elsewhere. Then it wants version 3.0 or later (AL at least 0x30), the
// page frame, and pages of 1024 paragraphs, rounded up: 1025 paragraphs take 2.
bool TryEms(uint32_t paras) {
  uint16_t seg = 0, ofs = 0;
  dos::GetInterruptVector(0x67, seg, ofs);
  uint8_t* name = At(seg, 10, 8);
  if (seg == 0 || !name || std::memcmp(name, "EMMXXXX0", 8) != 0) return false;
  pc::Registers r;
  r.ax = 0x4000;
  if (!EmsCall(r)) return false;
  r.ax = 0x4600;
  if (!EmsCall(r) || r.al() < 0x30) return false;
  r.ax = 0x4100;
  if (!EmsCall(r)) return false;
  SwapState.EmsFrame = r.bx;
  r.ax = 0x4300;
  r.bx = static_cast<uint16_t>((paras + 1023) / 1024);
  if (!EmsCall(r)) return false;
  SwapState.Handle = r.dx;
  return true;
}

// AL = 0x80 says a driver is present, and the second call gives the entry point that XmsCall
// needs. The size is asked for in kilobytes of 64 paragraphs, rounded up: 100 paragraphs take 2.
bool TryXms(uint32_t paras) {
  pc::Registers r;
  r.ax = 0x4300;
  pc::TheMachine().cpu.Intr(0x2F, r);
  if (r.al() != 0x80) return false;
  r.ax = 0x4310;
  pc::TheMachine().cpu.Intr(0x2F, r);
  SwapState.XmsEntrySeg = r.es;
  SwapState.XmsEntryOfs = r.bx;
  r = pc::Registers{};
  r.set_ah(0x09);
  r.dx = static_cast<uint16_t>((paras + 63) / 64);
  if (!XmsCall(r)) return false;
  SwapState.Handle = r.dx;
  return true;
}

// -1: created but its space could not be had (the file is gone again); 0: not
// created; 1: ready.
int TryFile(uint16_t options, uint32_t paras, const std::string& name) {
  uint16_t attrs = (options & SwapHiddenFile) ? dos::attr::kHidden : 0;
  uint16_t handle = 0;
  std::string full = name;
  if (options & SwapUniqueFile) {
    if (dos::CreateUnique(name, attrs, full, handle)) return 0;
  } else if (dos::CreateNew(name, attrs, handle)) {
    // Never a file of that name made meanwhile, nor what a name planted in a shared
    // directory points to.
    return 0;
  }
  // SwapIn opens the file by the name kept in SwapState, so one that does not fit there is given
  // up.
  if (full.size() > kFileNameMax) {
    dos::Close(handle);
    dos::Delete(full);
    return 0;
  }
  std::memset(SwapState.FileName, 0, sizeof SwapState.FileName);
  std::memcpy(SwapState.FileName, full.data(), full.size());
  SwapState.Handle = handle;
  bool remote = false;
  // A failed network query counts as a local drive, and the space is then reserved.
  bool reserve =
      !(options & SwapNoReserve) &&
      !((options & SwapNoReserveOnNetwork) && dos::IsHandleRemote(handle, remote) == 0 && remote);
  if (reserve) {
    uint32_t at = 0;
    uint16_t done = 0;
    uint8_t byte = 0;
    // Writing one byte at the last position makes DOS allocate the whole file: for 1000 paragraphs
    // at offset 15999. The position then returns to the start for the stream.
    bool ok = dos::Seek(handle, dos::kSeekStart, static_cast<int32_t>(paras * 16 - 1), at) == 0 &&
              dos::Write(handle, &byte, 1, done) == 0 && done == 1 &&
              dos::Seek(handle, dos::kSeekStart, 0, at) == 0;
    if (!ok) {
      dos::Close(handle);
      dos::Delete(full);
      return SwapNoSpace;
    }
  }
  return 1;
}

}  // namespace

void ReleaseSwapSpace() {
  pc::Registers r;
  // Kind is cleared at the end, so a second call releases nothing twice.
  switch (SwapState.Kind) {
    case SwapEms:
      r.ax = 0x4500;
      r.dx = SwapState.Handle;
      EmsCall(r);
      break;
    case SwapXms:
      r.set_ah(0x0A);
      r.dx = SwapState.Handle;
      XmsCall(r);
      break;
    case SwapFile:
      // Handle is 0 when SwapOut has closed the file for the run; the file itself still has to be
      // deleted.
      if (SwapState.Handle) dos::Close(SwapState.Handle);
      DeleteSwapFile();
      break;
    default:
      break;
  }
  SwapState.Kind = SwapNone;
  SwapState.Handle = 0;
}

int PrepareSwap(uint16_t options, const std::string& swap_file) {
  uint16_t psp = dos::DoorPsp();
  SwapState.OwnBlock = psp;
  SwapState.OwnParagraphs = dos::ReadMcb(static_cast<uint16_t>(psp - 1)).size;
  SwapState.EnvBlock = pc::TheMachine().ram.PeekWord(psp, dos::psp::kEnvironment);
  // Must be set before FurtherBlocks, which leaves the environment out by this flag.
  SwapState.EnvResident = (options & SwapKeepEnvironment) != 0 && SwapState.EnvBlock != 0;
  SwapState.Kind = SwapNone;
  SwapState.Handle = 0;
  if (!CodeAboveResidentPart(psp)) return SwapEngineResident;

  std::vector<uint16_t> blocks = FurtherBlocks(dos::FirstMcb());
  SwapState.FirstBlock = blocks.empty() ? 0 : blocks[0];
  SwapState.BlockCount = static_cast<uint16_t>(blocks.size());
  // Each further block counts its size plus 2 paragraphs, which covers the descriptor ahead of it:
  // an own block of 5000 and a further one of 100 make 4912 + 102 = 5014.
  uint32_t paras = SwapState.OwnParagraphs - stub::Paragraphs;
  for (uint16_t mcb : blocks) paras += dos::ReadMcb(mcb).size + 2u;
  SwapState.Paragraphs = paras;

  const int ems_first[] = {SwapEms, SwapXms, SwapFile};
  const int xms_first[] = {SwapXms, SwapEms, SwapFile};
  for (int kind : (options & SwapXmsFirst) ? xms_first : ems_first) {
    if (kind == SwapEms && (options & SwapUseEms) && TryEms(paras)) {
      SwapState.Kind = SwapEms;
      return SwapEms;
    }
    if (kind == SwapXms && (options & SwapUseXms) && TryXms(paras)) {
      SwapState.Kind = SwapXms;
      return SwapXms;
    }
    if (kind == SwapFile && (options & SwapUseFile)) {
      int made = TryFile(options, paras, swap_file);
      if (made < 0) return SwapNoSpace;
      if (made > 0) {
        SwapState.Kind = SwapFile;
        return SwapFile;
      }
    }
  }
  return SwapNoSpace;
}

namespace {

bool UsableDirectory(const std::string& dir) {
  uint16_t attrs = 0;
  return dos::GetAttributes(dir, attrs) == 0 && (attrs & dos::attr::kDirectory) &&
         !(attrs & dos::attr::kReadOnly);
}

// The next name of the old naming, from `pos` on: false when it has run out.
bool NextSwapName(std::string& name, size_t start, size_t& pos) {
  // Raises the last character up to 'Z', then moves left and leaves the 'Z' standing: SWP, SWQ and
  // so on to SWZ, then SXZ. The dot is stepped over.
  while (static_cast<uint8_t>(name[pos]) >= 'Z' || name[pos] == '.') {
    if (pos == start) return false;
    --pos;
  }
  ++name[pos];
  return true;
}

}  // namespace

int32_t DecideSwap(uint16_t options, uint16_t memory_needed, bool child_inherits_environment,
                   uint16_t& status) {
  status = 0;
  if (options == 0) return SwapRunAndEnd;
  uint16_t seg = 0, largest = 0;
  // Asking for 0xFFFF paragraphs is expected to fail; the call serves to learn the largest free
  // block.
  if (dos::AllocateMemory(0xFFFF, seg, largest) == 0) dos::FreeMemory(seg);
  // Enough room means the child runs beside the door. A need of 0xFFFF always goes on to swapping,
  // since largest cannot exceed it.
  if (memory_needed < largest) return SwapNone;

  std::string file;
  if (options & SwapUseFile) {
    std::string dir;
    for (std::string candidate : {GetEnvValue("TMP").str(), GetEnvValue("TEMP").str(),
                                  std::string(".\\"), std::string("\\")}) {
      if (candidate.empty()) continue;
      char last = candidate.back();
      if (last != '\\' && last != '/' && last != ':') candidate += '\\';
      // A name that would not fit the swap state is no place for the file.
      if (candidate.size() + 12 > kFileNameMax) continue;
      if (UsableDirectory(candidate)) {
        dir = candidate;
        break;
      }
    }
    // Only the file is ruled out here; EMS or XMS may still serve.
    if (dir.empty()) {
      options &= static_cast<uint16_t>(~SwapUseFile);
    } else if ((dos::DosVersion() & 0xFF) >= 3) {
      // CreateUnique makes the name itself, so file holds just the directory.
      options |= SwapUniqueFile;
      file = dir;
    } else {
      file = dir + "TAMRIX.SWP";
      size_t pos = file.size() - 1;
      uint16_t attrs = 0;
      // Any answer but "file not found", other errors included, counts as a name already taken.
      while (dos::GetAttributes(file, attrs) != dos::error::kFileNotFound) {
        if (!NextSwapName(file, dir.size(), pos)) {
          options &= static_cast<uint16_t>(~SwapUseFile);
          break;
        }
      }
    }
  }
  if (!(options & (SwapUseEms | SwapUseXms | SwapUseFile))) {
    status = ExecNoSwapSpace;
    return SwapNone;
  }
  if (child_inherits_environment) options |= SwapKeepEnvironment;
  int kind = PrepareSwap(options, file);
  if (kind == SwapNoSpace) status = ExecNoSwapSpace;
  if (kind == SwapEngineResident) status = ExecEngineResident;
  // The options come back even when status reports a failure, so the caller has to look at status
  // first.
  return options;
}
