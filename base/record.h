// Host records are byte arrays of their exact size; fields are read and written
// at their offsets, little-endian. Bytes that nobody reads are carried unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/text.h"

template <size_t N>
class Record {
 public:
  static constexpr size_t kSize = N;

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  static constexpr size_t size() { return N; }
  void Clear() { bytes_.fill(0); }

  uint8_t Byte(size_t at) const { return at < N ? bytes_[at] : 0; }
  void SetByte(size_t at, uint8_t v) {
    if (at < N) bytes_[at] = v;
  }
  uint16_t Word(size_t at) const { return static_cast<uint16_t>(Byte(at) | Byte(at + 1) << 8); }
  void SetWord(size_t at, uint16_t v) {
    SetByte(at, static_cast<uint8_t>(v));
    SetByte(at + 1, static_cast<uint8_t>(v >> 8));
  }
  int16_t Int16(size_t at) const { return static_cast<int16_t>(Word(at)); }
  void SetInt16(size_t at, int16_t v) { SetWord(at, static_cast<uint16_t>(v)); }
  int32_t Int32(size_t at) const {
    return static_cast<int32_t>(static_cast<uint32_t>(Word(at)) |
                                static_cast<uint32_t>(Word(at + 2)) << 16);
  }
  void SetInt32(size_t at, int32_t v) {
    SetWord(at, static_cast<uint16_t>(static_cast<uint32_t>(v)));
    SetWord(at + 2, static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16));
  }

  // A length byte and its characters. The length is never taken past the record's
  // end, so a corrupt length byte cannot read outside the record.
  Text TextAt(size_t at) const {
    if (at >= N) return Text();
    size_t len = bytes_[at];
    len = len < N - at - 1 ? len : N - at - 1;
    return Text(std::string_view(reinterpret_cast<const char*>(bytes_.data() + at + 1), len));
  }
  // Writes a text field; room is the bytes from the field's offset to the next field.
  void SetTextAt(size_t at, size_t room, std::string_view s) {
    if (at >= N || room == 0) return;
    size_t len = s.size() < room - 1 ? s.size() : room - 1;
    if (len > N - at - 1) len = N - at - 1;
    bytes_[at] = static_cast<uint8_t>(len);
    std::memcpy(bytes_.data() + at + 1, s.data(), len);
  }

 private:
  std::array<uint8_t, N> bytes_{};
};
