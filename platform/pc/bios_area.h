// Low memory: the BIOS data area at segment 0040h, byte-addressed as on the PC.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

namespace bda {                        // offsets in segment 0040h
constexpr uint16_t kComBases = 0x00;   // words: COM1..COM4, 0 where no port
constexpr uint16_t kEquipment = 0x10;  // bits 11-9: serial ports
constexpr uint16_t kShiftFlags = 0x17;
constexpr uint16_t kKeyHead = 0x1A;
constexpr uint16_t kKeyTail = 0x1C;
constexpr uint16_t kKeyBufferStart = 0x1E;
constexpr uint16_t kKeyBufferEnd = 0x3E;
constexpr uint16_t kVideoMode = 0x49;
constexpr uint16_t kScreenColumns = 0x4A;
constexpr uint16_t kCursorPos = 0x50;    // page 0: column, row
constexpr uint16_t kCursorShape = 0x60;  // end line, start line
constexpr uint16_t kTickCount = 0x6C;
constexpr uint16_t kMidnightFlag = 0x70;
constexpr uint16_t kScreenRowsMinus1 = 0x84;
constexpr uint16_t kKeyBufferStartPtr = 0x80;
constexpr uint16_t kKeyBufferEndPtr = 0x82;
}  // namespace bda

class BiosArea {
 public:
  void Reset() {
    bytes_.fill(0);
    rom_.fill(0xFF);
  }
  // The BIOS ROM at segment F000h: the BIOS writes it at power-on, programs only read
  // it. Only its top, where the tables and the model byte are, is kept; below reads FFh.
  void SetRom(uint16_t ofs, uint8_t v) {
    if (ofs >= kRomKept) rom_[ofs - kRomKept] = v;
  }

  uint8_t Peek(uint16_t seg, uint16_t ofs) {
    uint32_t a = Linear(seg, ofs);
    if (a >= kRomStart + kRomKept && a - kRomStart < 0x10000) return rom_[a - kRomStart - kRomKept];
    if (a >= kRomStart) return 0xFF;
    return a < bytes_.size() ? bytes_[a] : 0xFF;
  }
  void Poke(uint16_t seg, uint16_t ofs, uint8_t v) {
    uint32_t a = Linear(seg, ofs);
    if (a < bytes_.size()) bytes_[a] = v;
  }
  uint16_t PeekWord(uint16_t seg, uint16_t ofs) {
    return static_cast<uint16_t>(Peek(seg, ofs) | Peek(seg, static_cast<uint16_t>(ofs + 1)) << 8);
  }
  void PokeWord(uint16_t seg, uint16_t ofs, uint16_t v) {
    Poke(seg, ofs, static_cast<uint8_t>(v));
    Poke(seg, static_cast<uint16_t>(ofs + 1), static_cast<uint8_t>(v >> 8));
  }
  uint32_t PeekLong(uint16_t seg, uint16_t ofs) {
    return PeekWord(seg, ofs) | static_cast<uint32_t>(PeekWord(seg, static_cast<uint16_t>(ofs + 2)))
                                    << 16;
  }
  void PokeLong(uint16_t seg, uint16_t ofs, uint32_t v) {
    PokeWord(seg, ofs, static_cast<uint16_t>(v));
    PokeWord(seg, static_cast<uint16_t>(ofs + 2), static_cast<uint16_t>(v >> 16));
  }
  // BIOS data area shortcuts (segment 0040h).
  uint8_t Bda(uint16_t ofs) { return Peek(0x40, ofs); }
  void SetBda(uint16_t ofs, uint8_t v) { Poke(0x40, ofs, v); }
  uint16_t BdaWord(uint16_t ofs) { return PeekWord(0x40, ofs); }
  void SetBdaWord(uint16_t ofs, uint16_t v) { PokeWord(0x40, ofs, v); }

 private:
  static uint32_t Linear(uint16_t seg, uint16_t ofs) {
    return (static_cast<uint32_t>(seg) << 4) + ofs;
  }
  std::array<uint8_t, 0x600> bytes_{};  // vectors (unused: the Cpu holds them) and the BDA
  static constexpr uint32_t kRomStart = 0xF0000;
  static constexpr uint32_t kRomKept = 0xE000;
  std::array<uint8_t, 0x10000 - kRomKept> rom_{};
};

}  // namespace pc
