// `wav:PATH`: what the speaker plays, written as a 16-bit mono WAV file, timed by
// the machine clock. Recording starts with the first tone; the file is complete
// after every tone change (its header is rewritten), so it survives a hard end.
#pragma once

#include <cstdio>
#include <string>

#include "platform/host/sound/square_wave.h"
#include "platform/pc/speaker.h"

namespace host {

class WavSpeaker : public pc::ToneOutput {
 public:
  // False when the file cannot be created.
  bool Open(const std::string& path);
  ~WavSpeaker() override;

  void Tone(uint32_t hz, int64_t at_micros) override;
  void Flush(int64_t at_micros) override;

 private:
  void CatchUp(int64_t at_micros);
  void WriteHeader();

  FILE* file_ = nullptr;
  bool started_ = false;
  uint32_t hz_ = 0;
  int64_t start_micros_ = 0;
  int64_t samples_written_ = 0;
  SquareWave wave_;
};

}  // namespace host
