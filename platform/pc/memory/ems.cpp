/*
 * Keeps expanded memory as heap pages in a table by handle and lends their addresses to
 * RealMemory's windows, so a mapped page is read and written in place. Reset hooks the interrupt;
 * Int67 then dispatches on AH and leaves the status there, handing mapping calls to Map. The
 * windows hold bare pointers, so a page must be unmapped before it is freed. RealMemory::Reset
 * drops vector addresses, so it has to run before Reset here.
 */
#include "platform/pc/memory/ems.h"

#include <cstring>

namespace pc {

void Ems::Reset(Cpu& cpu, RealMemory& memory, uint32_t kb) {
  memory_ = &memory;
  // Frame pages lie 400h paragraphs apart: E000h, E400h, E800h, EC00h. They are unmapped before
  // the handles are cleared, or the windows would point at freed pages.
  for (int p = 0; p < 4; ++p)
    memory.MapWindow(static_cast<uint16_t>(kFrameSegment + p * (kPageBytes >> 4)), nullptr);
  handles_.clear();
  next_handle_ = 1;
  maps_before_failure_ = -1;
  // A partial page is dropped: 100 KB gives 6 pages.
  total_pages_ = static_cast<uint16_t>(kb / 16 > 0x7FFF ? 0x7FFF : kb / 16);
  if (!present()) return;
  // The device header: next-driver link, attributes (character device), name.
  uint8_t* header = memory.Span(kDriverSegment, 0, 18);
  std::memset(header, 0, 18);
  header[0] = header[1] = header[2] = header[3] = 0xFF;
  header[5] = 0x80;
  std::memcpy(header + 10, "EMMXXXX0", 8);
  // Offset 12h is just past the 18-byte header, so the vector's segment leads a program to the
  // name at offset 10.
  memory.SetVectorAddress(0x67, kDriverSegment, 0x0012);
  cpu.SetVector(0x67, [this](Registers& r) { Int67(r); });
}

uint16_t Ems::free_pages() const {
  size_t used = 0;
  for (const auto& [h, pages] : handles_) used += pages.size();
  return static_cast<uint16_t>(total_pages_ - used);
}

void Ems::Int67(Registers& r) {
  switch (r.ah()) {
    case 0x40:  // status
      r.set_ah(kOk);
      break;
    case 0x41:  // page frame segment
      r.bx = kFrameSegment;
      r.set_ah(kOk);
      break;
    case 0x42:  // free and total pages
      r.bx = free_pages();
      r.dx = total_pages_;
      r.set_ah(kOk);
      break;
    case 0x43: {  // allocate BX pages
      if (r.bx == 0) {
        r.set_ah(kZeroPages);
      } else if (r.bx > total_pages_) {
        // Tested before the free count, so a request that could never fit gets its own code.
        r.set_ah(kTooFewTotal);
      } else if (r.bx > free_pages()) {
        r.set_ah(kTooFewFree);
      } else if (handles_.size() >= 254) {
        r.set_ah(kNoHandles);
      } else {
        std::vector<Page> pages;
        for (uint16_t i = 0; i < r.bx; ++i) pages.emplace_back(new uint8_t[kPageBytes]());
        while (handles_.count(next_handle_) || next_handle_ == 0) ++next_handle_;
        r.dx = next_handle_++;
        handles_[r.dx] = std::move(pages);
        r.set_ah(kOk);
      }
      break;
    }
    case 0x44:
      Map(r);
      break;
    case 0x45: {  // deallocate DX
      auto it = handles_.find(r.dx);
      if (it == handles_.end()) {
        r.set_ah(kBadHandle);
        break;
      }
      // Windows showing its pages show nothing any more.
      for (int p = 0; p < 4; ++p) {
        uint16_t seg = static_cast<uint16_t>(kFrameSegment + p * (kPageBytes >> 4));
        // Windows are matched by page address, which needs the pages alive; the erase comes last.
        uint8_t* shown = memory_->Span(seg, 0);
        for (const Page& page : it->second)
          if (shown == page.get()) memory_->MapWindow(seg, nullptr);
      }
      handles_.erase(it);
      r.set_ah(kOk);
      break;
    }
    case 0x46:  // version 4.0
      r.set_al(0x40);
      r.set_ah(kOk);
      break;
    default:
      r.set_ah(kBadFunction);
  }
}

// AL physical page, BX logical page (FFFFh unmaps), DX handle.
void Ems::Map(Registers& r) {
  auto it = handles_.find(r.dx);
  if (it == handles_.end()) {
    r.set_ah(kBadHandle);
    return;
  }
  if (r.al() > 3) {
    r.set_ah(kBadPhysicalPage);
    return;
  }
  if (r.bx != 0xFFFF && r.bx >= it->second.size()) {
    r.set_ah(kBadLogicalPage);
    return;
  }
  // Tested after the arguments, so a rejected call uses up none of the allowed maps. With 2
  // allowed, the third valid call fails; unmapping counts too.
  if (maps_before_failure_ == 0) {
    r.set_ah(kInternalError);
    return;
  }
  if (maps_before_failure_ > 0) --maps_before_failure_;
  uint16_t seg = static_cast<uint16_t>(kFrameSegment + r.al() * (kPageBytes >> 4));
  memory_->MapWindow(seg, r.bx == 0xFFFF ? nullptr : it->second[r.bx].get());
  r.set_ah(kOk);
}

}  // namespace pc
