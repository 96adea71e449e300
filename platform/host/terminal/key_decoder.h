// Turns what a terminal sends into PC key strokes: the character and scan code the
// BIOS would queue, and the shift flags of the key. A lone ESC and the start of a
// sequence look alike; an ESC with nothing after it for kEscTimeout is a key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host {

struct KeyStroke {
  uint8_t ch = 0;
  uint8_t scan = 0;
  uint8_t shift = 0;  // BIOS shift-flag bits
  bool ctrl_break = false;
  int origin = 0;  // who typed it: 0 this process's terminal or feed, else an attached console
  friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
};

class KeyDecoder {
 public:
  static constexpr int64_t kEscTimeout = 30'000;  // microseconds

  using Sink = std::function<void(const KeyStroke&)>;
  explicit KeyDecoder(Sink sink) : sink_(std::move(sink)) {}

  void Feed(uint8_t byte, int64_t now);
  // Ends a pending ESC once nothing has followed it for kEscTimeout.
  void Tick(int64_t now);
  bool pending() const { return in_escape_ || utf8_need_ > 0; }

 private:
  void Emit(uint8_t ch, uint8_t scan, uint8_t shift = 0);
  void Plain(uint8_t byte, uint8_t extra_shift = 0);
  void Alt(uint8_t byte);
  void FinishCsi();
  void FinishSs3(uint8_t final);
  void Special(int key, int modifiers);

  Sink sink_;
  std::string seq_;  // bytes after ESC of the sequence being read
  bool in_escape_ = false;
  int64_t esc_at_ = 0;
  uint32_t utf8_ = 0;
  int utf8_need_ = 0;
};

}  // namespace host
