// `alsa`: the speaker's square wave on the host's sound output. A thread of its own
// feeds the device in short periods, so the tone goes on while the door sleeps.
// The sound library is loaded, and the device opened, only when the first tone
// starts: a door that never sounds never maps the library. With no library or no
// device the tones go to the fallback binding.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/pc/speaker.h"

namespace host {

class AlsaSpeaker : public pc::ToneOutput {
 public:
  explicit AlsaSpeaker(std::unique_ptr<pc::ToneOutput> fallback,
                       std::string library = "libasound.so.2");
  ~AlsaSpeaker() override;

  void Tone(uint32_t hz, int64_t at_micros) override;
  void Flush(int64_t at_micros) override;

 private:
  bool Open();
  void Play();

  std::unique_ptr<pc::ToneOutput> fallback_;
  std::string library_;
  bool tried_ = false;
  void* pcm_ = nullptr;  // snd_pcm_t, kept out of this header
  std::atomic<uint32_t> hz_{0};
  std::atomic<bool> stop_{false};
  std::thread player_;
};

}  // namespace host
