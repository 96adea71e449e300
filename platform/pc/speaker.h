// The PC speaker: a square wave at a frequency, or silence.
#pragma once

#include <cstdint>

namespace pc {

// Host side: where the tone is heard or recorded. `at_micros` is the machine clock.
class ToneOutput {
 public:
  virtual ~ToneOutput() = default;
  virtual void Tone(uint32_t hz, int64_t at_micros) = 0;  // 0 = silence
  virtual void Flush(int64_t /*at_micros*/) {}
};

class Speaker {
 public:
  void Reset() { hz_ = 0; }
  void Sound(uint32_t hz);
  void NoSound() { Sound(0); }
  uint32_t frequency() const { return hz_; }

 private:
  uint32_t hz_ = 0;
};

}  // namespace pc
