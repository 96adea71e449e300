// Where the PC speaker is heard: `none` keeps silent, `bell` rings the terminal's
// bell when a tone starts.
#pragma once

#include "platform/pc/speaker.h"

namespace host {

class SilentSpeaker : public pc::ToneOutput {
 public:
  void Tone(uint32_t, int64_t) override {}
};

class BellSpeaker : public pc::ToneOutput {
 public:
  explicit BellSpeaker(int fd) : fd_(fd) {}
  void Tone(uint32_t hz, int64_t at_micros) override;

 private:
  int fd_;
  bool sounding_ = false;
  int64_t last_bell_ = 0;
};

}  // namespace host
