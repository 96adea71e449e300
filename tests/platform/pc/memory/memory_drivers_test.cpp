/*
 * Calls the EMS and XMS drivers as a DOS program would, through INT 67h, INT 2Fh and the XMS far
 * entry point, and checks the registers and memory they leave. Each test first calls Start to
 * build a machine with chosen memory sizes; Ems and Xms then load registers, make the call and
 * return the results. Handles from the allocation calls are passed on to later map, move and free
 * calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "platform/pc/machine.h"
#include "tests/support/test_host.h"

namespace {

class MemoryDrivers : public ::testing::Test {
 protected:
  // May be called again within a test: emplace destroys the earlier host before it builds the
  // next.
  void Start(uint32_t ems_kb, uint32_t xms_kb) {
    pc::MachineConfig config;
    config.ems_kb = ems_kb;
    config.xms_kb = xms_kb;
    host_.emplace(std::vector<std::string>{"DOOR.EXE"}, std::vector<std::string>{}, config);
  }
  pc::Machine& m() { return pc::TheMachine(); }
  // AH is the function and AL its argument, so 0x4401 maps to physical page 1. For that call BX is
  // the logical page and DX the handle.
  pc::Registers Ems(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
    pc::Registers r;
    r.ax = ax;
    r.bx = bx;
    r.dx = dx;
    m().cpu.Intr(0x67, r);
    return r;
  }
  // DS is fixed at 0500h, so with SI left at 0 function 0Bh finds the block that MoveBlock wrote.
  pc::Registers Xms(uint8_t ah, uint16_t dx = 0, uint16_t si = 0) {
    pc::Registers r;
    r.set_ah(ah);
    r.dx = dx;
    r.ds = 0x0500;
    r.si = si;
    m().ram.CallFar(pc::Xms::kEntrySegment, pc::Xms::kEntryOffset, r);
    return r;
  }
  // An XMS move block at 0500:0000.
  void MoveBlock(uint32_t length, uint16_t from_handle, uint32_t from, uint16_t to_handle,
                 uint32_t to) {
    // The fields are packed into 16 bytes, with the offsets at 6 and 12, hence memcpy rather than
    // a struct. With handle 0 the offset is a real-mode address, segment in the high word:
    // 0x3000'0010 is 3000:0010.
    uint8_t* b = m().ram.Span(0x0500, 0, 16);
    std::memcpy(b, &length, 4);
    std::memcpy(b + 4, &from_handle, 2);
    std::memcpy(b + 6, &from, 4);
    std::memcpy(b + 10, &to_handle, 2);
    std::memcpy(b + 12, &to, 4);
  }

  std::optional<test::TestHost> host_;
};

TEST_F(MemoryDrivers, DriversArePresentOnlyWhenConfigured) {
  Start(0, 0);
  uint16_t seg = 0, ofs = 0;
  m().ram.VectorAddress(0x67, seg, ofs);
  EXPECT_EQ(seg, 0);
  pc::Registers r;
  r.ax = 0x4300;
  m().cpu.Intr(0x2F, r);
  EXPECT_NE(r.al(), 0x80);

  Start(256, 512);
  m().ram.VectorAddress(0x67, seg, ofs);
  // Programs detect EMS by this device name at offset 10 of the segment the INT 67h vector points
  // to.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m().ram.Span(seg, 10, 8)), 8), "EMMXXXX0");
  EXPECT_EQ(Ems(0x4000).ah(), 0);
  EXPECT_EQ(Ems(0x4600).al(), 0x40);
  EXPECT_EQ(Ems(0x4100).bx, 0xE000);
  pc::Registers free_pages = Ems(0x4200);
  // 256 KB in pages of 16 KB makes 16.
  EXPECT_EQ(free_pages.bx, 16);
  EXPECT_EQ(free_pages.dx, 16);
  r.ax = 0x4300;
  m().cpu.Intr(0x2F, r);
  EXPECT_EQ(r.al(), 0x80);
  r.ax = 0x4310;
  m().cpu.Intr(0x2F, r);
  EXPECT_EQ(r.es, pc::Xms::kEntrySegment);
  EXPECT_EQ(r.bx, pc::Xms::kEntryOffset);
  EXPECT_EQ(Xms(0x00).ax, 0x0300);
  EXPECT_EQ(Xms(0x08).ax, 512);
}

TEST_F(MemoryDrivers, EmsPagesAppearInThePageFrame) {
  Start(256, 0);
  pc::Registers a = Ems(0x4300, 2);
  ASSERT_EQ(a.ah(), 0);
  uint16_t h = a.dx;
  ASSERT_EQ(Ems(0x4400, 0, h).ah(), 0);  // logical 0 at physical 0
  ASSERT_EQ(Ems(0x4401, 1, h).ah(), 0);  // logical 1 at physical 1
  m().ram.Poke(0xE000, 0, 'A');
  // A 16 KB page spans 400h paragraphs, so physical page 1 starts at E400h.
  m().ram.Poke(0xE400, 0, 'B');
  // Logical 1 moved to physical 0: its byte is seen there.
  ASSERT_EQ(Ems(0x4400, 1, h).ah(), 0);
  EXPECT_EQ(m().ram.Peek(0xE000, 0), 'B');
  ASSERT_EQ(Ems(0x4400, 0, h).ah(), 0);
  EXPECT_EQ(m().ram.Peek(0xE000, 0), 'A');
  // Unmapped (logical FFFFh), the window reads as nothing.
  ASSERT_EQ(Ems(0x4400, 0xFFFF, h).ah(), 0);
  EXPECT_EQ(m().ram.Peek(0xE000, 0), 0xFF);
  EXPECT_EQ(Ems(0x4200).bx, 14);
  ASSERT_EQ(Ems(0x4500, 0, h).ah(), 0);
  EXPECT_EQ(Ems(0x4200).bx, 16);
  EXPECT_EQ(m().ram.Peek(0xE400, 0), 0xFF);  // freed pages leave the frame
}

TEST_F(MemoryDrivers, EmsErrors) {
  Start(64, 0);  // four pages
  // Three of the four pages are taken and one is left. Asking for 5 therefore exceeds the total,
  // asking for 2 just what is free, and logical page 3 is the first beyond this handle's 0 to 2.
  uint16_t h = Ems(0x4300, 3).dx;
  struct Case {
    const char* name;
    uint16_t ax, bx, dx;
    uint8_t status;
  };
  const Case cases[] = {
      {"no pages", 0x4300, 0, 0, pc::Ems::kZeroPages},
      {"more than there are", 0x4300, 5, 0, pc::Ems::kTooFewTotal},
      {"more than are free", 0x4300, 2, 0, pc::Ems::kTooFewFree},
      {"map, bad handle", 0x4400, 0, 0x77, pc::Ems::kBadHandle},
      {"map, logical page out of range", 0x4400, 3, h, pc::Ems::kBadLogicalPage},
      {"map, physical page out of range", 0x4404, 0, h, pc::Ems::kBadPhysicalPage},
      {"free, bad handle", 0x4500, 0, 0x77, pc::Ems::kBadHandle},
      {"unknown function", 0x5F00, 0, 0, pc::Ems::kBadFunction},
  };
  for (const Case& c : cases) EXPECT_EQ(Ems(c.ax, c.bx, c.dx).ah(), c.status) << c.name;
  // One more map succeeds, then the next reports the forced error.
  m().ems.FailMapsAfter(1);
  EXPECT_EQ(Ems(0x4400, 0, h).ah(), 0);
  EXPECT_EQ(Ems(0x4400, 1, h).ah(), pc::Ems::kInternalError);
}

TEST_F(MemoryDrivers, XmsMovesBetweenConventionalMemoryAndItsBlocks) {
  Start(0, 128);
  pc::Registers a = Xms(0x09, 64);
  ASSERT_EQ(a.ax, 1);
  uint16_t h = a.dx;
  EXPECT_EQ(Xms(0x08).ax, 64);
  std::memcpy(m().ram.Span(0x2000, 0, 6), "abcdef", 6);
  MoveBlock(6, 0, 0x2000'0000, h, 1000);
  ASSERT_EQ(Xms(0x0B).ax, 1);
  std::memset(m().ram.Span(0x2000, 0, 6), 0, 6);
  // Starts two bytes into the text stored at 1000, so "cdef" comes back.
  MoveBlock(4, h, 1002, 0, 0x3000'0010);  // to 3000:0010
  ASSERT_EQ(Xms(0x0B).ax, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m().ram.Span(0x3000, 0x10, 4)), 4), "cdef");

  struct Case {
    const char* name;
    uint32_t length;
    uint16_t from_handle;
    uint32_t from;
    uint16_t to_handle;
    uint32_t to;
    uint8_t error;
  };
  // The block is 64 KB, 65536 bytes: 4 bytes from 65534 would end at 65538, and 8 from 65532 at
  // 65540.
  const Case cases[] = {
      {"odd length", 5, 0, 0x2000'0000, h, 0, pc::Xms::kBadLength},
      {"bad source handle", 4, 0x55, 0, h, 0, pc::Xms::kBadSourceHandle},
      {"past the block's end", 4, h, 65534, 0, 0x2000'0000, pc::Xms::kBadSourceOffset},
      {"bad destination handle", 4, 0, 0x2000'0000, 0x55, 0, pc::Xms::kBadDestHandle},
      {"past the destination's end", 8, 0, 0x2000'0000, h, 65532, pc::Xms::kBadDestOffset},
  };
  for (const Case& c : cases) {
    MoveBlock(c.length, c.from_handle, c.from, c.to_handle, c.to);
    pc::Registers r = Xms(0x0B);
    EXPECT_EQ(r.ax, 0) << c.name;
    EXPECT_EQ(r.bl(), c.error) << c.name;
  }
  // 64 KB is still free, so 65 is one too many.
  EXPECT_EQ(Xms(0x09, 65).bl(), pc::Xms::kNoMemory);
  // With 0 the very next move fails, though its block is valid.
  m().xms.FailMovesAfter(0);
  MoveBlock(2, 0, 0x2000'0000, h, 0);
  EXPECT_EQ(Xms(0x0B).bl(), pc::Xms::kParityError);
  EXPECT_EQ(Xms(0x0A, h).ax, 1);
  // A handle dies with its first free, and the second attempt gives back nothing more: the total
  // returns to 128.
  EXPECT_EQ(Xms(0x0A, h).bl(), pc::Xms::kBadHandle);
  EXPECT_EQ(Xms(0x08).ax, 128);
}

}  // namespace
