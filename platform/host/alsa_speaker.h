// `alsa`: the speaker's square wave on the host's sound output. A thread of its own
// feeds the device in short periods, so the tone goes on while the door sleeps.
#pragma once

#include <atomic>
#include <thread>

#include "platform/pc/speaker.h"

namespace host {

class AlsaSpeaker : public pc::ToneOutput {
 public:
  // False when there is no sound device; the caller then picks another binding.
  bool Open();
  ~AlsaSpeaker() override;

  void Tone(uint32_t hz, int64_t at_micros) override;
  void Flush(int64_t at_micros) override;

 private:
  void Play();

  void* pcm_ = nullptr;  // snd_pcm_t, kept out of this header
  std::atomic<uint32_t> hz_{0};
  std::atomic<bool> stop_{false};
  std::thread player_;
};

}  // namespace host
