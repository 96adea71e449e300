#include "platform/pc/speaker.h"

#include "platform/pc/machine.h"

namespace pc {

void Speaker::Sound(uint32_t hz) {
  // The 8253 divisor is 16 bits: below about 19 Hz the PC cannot sound a tone.
  if (hz != 0 && hz < 19) hz = 19;
  hz_ = hz;
  Machine& m = TheMachine();
  if (m.tone_output()) m.tone_output()->Tone(hz, m.Now());
}

}  // namespace pc
