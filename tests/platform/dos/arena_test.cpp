#include "platform/dos/arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace {

class DosMemory : public ::testing::Test {
 protected:
  void Start(dos::MemoryLayout layout = {}, std::vector<std::string> env = {"PATH=C:\\DOS"}) {
    dos::SetMemoryLayout(layout);
    host_.emplace(std::vector<std::string>{"C:\\DOORS\\QRBPAGER.EXE", "-N2", "-L"}, env);
  }
  void TearDown() override {
    host_.reset();
    dos::SetMemoryLayout({});
  }

  // The chain as "type owner size" lines, from DOS's first block to the last.
  static std::vector<dos::Mcb> Chain() {
    std::vector<dos::Mcb> chain;
    for (uint16_t at = dos::FirstMcb(); dos::ValidMcb(at);) {
      chain.push_back(dos::ReadMcb(at));
      if (chain.back().type == 'Z') break;
      at = static_cast<uint16_t>(at + 1 + chain.back().size);
    }
    return chain;
  }
  static uint16_t Largest() {
    uint16_t seg = 0, largest = 0;
    EXPECT_EQ(dos::AllocateMemory(0xFFFF, seg, largest), dos::error::kInsufficientMemory);
    return largest;
  }
  static uint16_t Word(uint16_t seg, uint16_t ofs) {
    return pc::TheMachine().ram.PeekWord(seg, ofs);
  }

  std::optional<test::TestHost> host_;
};

TEST_F(DosMemory, TheChainCoversConventionalMemoryAndHoldsTheDoor) {
  Start();
  std::vector<dos::Mcb> chain = Chain();
  ASSERT_EQ(chain.size(), 5u);  // DOS, the BBS, the door's environment, the door, free
  uint32_t paragraphs = 0;
  for (const dos::Mcb& m : chain) paragraphs += 1u + m.size;
  EXPECT_EQ(dos::FirstMcb() + paragraphs, 0xA000u);
  EXPECT_EQ(chain.back().type, 'Z');
  EXPECT_EQ(chain.back().owner, dos::kOwnerFree);
  uint16_t psp = dos::DoorPsp();
  EXPECT_EQ(chain[3].owner, psp);
  EXPECT_EQ(dos::CurrentPsp(), psp);
  // The prefix: INT 20h, the parent's PSP, the command tail.
  EXPECT_EQ(Word(psp, 0), 0x20CD);
  EXPECT_EQ(Word(psp, dos::psp::kParent), chain[1].owner);
  const uint8_t* p = dos::Bytes(psp);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 0x81), p[0x80] + 1), " -N2 -L\r");
  // Its environment: the strings, an empty one, a count and the program's path.
  const char* env = reinterpret_cast<const char*>(dos::Bytes(Word(psp, dos::psp::kEnvironment)));
  EXPECT_EQ(std::string(env, 14), std::string("PATH=C:\\DOS\0\0\x01", 14));
  EXPECT_STREQ(env + 15, "C:\\DOORS\\QRBPAGER.EXE");
  // The handle table in the prefix, the standard five open.
  EXPECT_EQ(Word(psp, dos::psp::kHandleCount), 20);
  EXPECT_EQ(Word(psp, dos::psp::kHandlePointer), dos::psp::kHandles);
  EXPECT_EQ(Word(psp, dos::psp::kHandlePointer + 2), psp);
  EXPECT_EQ(std::vector<uint8_t>(p + 0x18, p + 0x1D), (std::vector<uint8_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(p[0x1D], 0xFF);
}

TEST_F(DosMemory, TheDoorFitsWithRoomForAChild) {
  Start();
  // About 300 KB stay free beside the door, as on the board's machine.
  EXPECT_GT(Largest(), 0x4000);
  EXPECT_GE(dos::ReadMcb(static_cast<uint16_t>(dos::DoorPsp() - 1)).size, 0x3000);
}

TEST_F(DosMemory, VersionsAndWhereTheHandleTableLives) {
  struct Case {
    uint8_t major, minor;
    bool outside;
    bool names;
  };
  for (const Case& c : {Case{2, 11, false, false}, Case{3, 30, false, false},
                        Case{3, 33, true, false}, Case{5, 0, true, true}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    dos::MemoryLayout layout;
    layout.version_major = c.major;
    layout.version_minor = c.minor;
    Start(layout);
    EXPECT_EQ(dos::DosVersion(), c.major | c.minor << 8);
    uint16_t psp = dos::DoorPsp();
    uint16_t table = Word(psp, dos::psp::kHandlePointer + 2);
    EXPECT_EQ(table != psp, c.outside);
    if (c.outside) {
      // A block of the door's own, after its program block.
      dos::Mcb m = dos::ReadMcb(static_cast<uint16_t>(table - 1));
      EXPECT_EQ(m.owner, psp);
      EXPECT_GT(table, psp);
      EXPECT_EQ(Word(psp, dos::psp::kHandleCount), 32);
      EXPECT_EQ(dos::Bytes(table)[4], 4);
      EXPECT_EQ(dos::Bytes(table)[5], 0xFF);
    }
    // MCB names from DOS 4 on.
    std::string name(reinterpret_cast<const char*>(dos::Bytes(static_cast<uint16_t>(psp - 1), 8)),
                     8);
    EXPECT_EQ(name == std::string("QRBPAGER", 8), c.names);
    TearDown();
  }
}

TEST_F(DosMemory, AllocateFreeAndResize) {
  Start();
  uint16_t free0 = Largest();
  uint16_t a = 0, b = 0, c = 0, largest = 0;
  ASSERT_EQ(dos::AllocateMemory(0x100, a, largest), 0);
  ASSERT_EQ(dos::AllocateMemory(0x200, b, largest), 0);
  ASSERT_EQ(dos::AllocateMemory(0x100, c, largest), 0);
  EXPECT_EQ(b, a + 0x101);
  EXPECT_EQ(dos::ReadMcb(static_cast<uint16_t>(a - 1)).owner, dos::DoorPsp());
  EXPECT_EQ(Largest(), free0 - 0x403);

  // A freed block in the middle is found first; too big a request says how much there is.
  ASSERT_EQ(dos::FreeMemory(b), 0);
  uint16_t d = 0;
  ASSERT_EQ(dos::AllocateMemory(0x80, d, largest), 0);
  EXPECT_EQ(d, b);
  EXPECT_EQ(dos::AllocateMemory(free0, d, largest), dos::error::kInsufficientMemory);
  EXPECT_EQ(largest, free0 - 0x403);

  // Resize: shrinking gives the rest back; growing takes the free blocks after it.
  ASSERT_EQ(dos::ResizeMemory(a, 0x40, largest), 0);
  EXPECT_EQ(dos::ResizeMemory(a, 0x100, largest), 0);
  EXPECT_EQ(dos::ResizeMemory(a, 0x200, largest), dos::error::kInsufficientMemory);
  EXPECT_EQ(largest, 0x100);  // up to the block at b
  ASSERT_EQ(dos::FreeMemory(d), 0);
  EXPECT_EQ(dos::ResizeMemory(a, 0x301, largest), 0);  // a's, b's and the MCB between
  EXPECT_EQ(dos::ReadMcb(static_cast<uint16_t>(a - 1)).size, 0x301);

  // Everything freed: the free memory is whole again.
  ASSERT_EQ(dos::FreeMemory(a), 0);
  ASSERT_EQ(dos::FreeMemory(c), 0);
  EXPECT_EQ(Largest(), free0);
}

TEST_F(DosMemory, ErrorsOfTheServices) {
  Start();
  uint16_t seg = 0, largest = 0;
  EXPECT_EQ(dos::FreeMemory(0x5000), dos::error::kInvalidBlock);  // no MCB before it
  EXPECT_EQ(dos::ResizeMemory(0x5000, 1, largest), dos::error::kInvalidBlock);
  // A program wrote over an MCB: the chain is broken.
  uint16_t a = 0;
  ASSERT_EQ(dos::AllocateMemory(0x10, a, largest), 0);
  dos::Bytes(static_cast<uint16_t>(a + 0x10))[0] = 0;
  EXPECT_EQ(dos::AllocateMemory(0x20, seg, largest), dos::error::kArenaTrashed);
}

TEST_F(DosMemory, TheHeapLivesInTheDoorsBlock) {
  dos::MemoryLayout layout;
  layout.heap_paras = 0x10;  // 256 bytes
  Start(layout);
  uint16_t psp = dos::DoorPsp();
  uint8_t* block = dos::Bytes(psp);
  uint8_t* end = block + dos::ReadMcb(static_cast<uint16_t>(psp - 1)).size * 16;
  size_t free0 = dos::HeapFreeBytes();
  void* a = dos::HeapAlloc(100);
  void* b = dos::HeapAlloc(50);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a >= block && b < end);
  EXPECT_EQ(dos::HeapAlloc(200), nullptr);  // no room: null, nothing taken
  EXPECT_EQ(dos::HeapFreeBytes(), free0 - 104 - 56);
  // A freed hole is used again; freeing all gives the whole heap back.
  dos::HeapFree(a, 100);
  void* c = dos::HeapAlloc(96);
  EXPECT_EQ(c, a);
  dos::HeapFree(b, 50);
  dos::HeapFree(c, 96);
  EXPECT_EQ(dos::HeapFreeBytes(), free0);
  EXPECT_NE(dos::HeapAlloc(free0), nullptr);
}

}  // namespace
