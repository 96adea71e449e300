#include "platform/host/sound/speakers.h"

#include "platform/host/terminal/plain_output.h"

namespace host {

void BellSpeaker::Tone(uint32_t hz, int64_t at_micros) {
  bool starts = hz != 0 && !sounding_;
  sounding_ = hz != 0;
  // A sweep of thousands of short tones would ring for seconds: one bell per 200 ms.
  if (starts && at_micros - last_bell_ >= 200'000) {
    last_bell_ = at_micros;
    WriteAll(fd_, "\a");
  }
}

}  // namespace host
